#include "language/internal/xml_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/parser.h>

#include "common/text_conversion.h"

namespace CorvantiPellora::LanguageLib::internal {

namespace {

std::string_view View(const xmlChar* text) {
  return text == nullptr ? std::string_view()
                         : std::string_view(reinterpret_cast<const char*>(text));
}

bool HasName(const xmlNode* node, std::string_view name) {
  return node->type == XML_ELEMENT_NODE && node->ns == nullptr && View(node->name) == name;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsWhiteSpaceOnly(std::string_view text) {
  for (const char c : text) {
    if (!IsXmlSpace(c)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<XmlDocument> XmlDocument::Open(const std::filesystem::path& path) {
  xmlInitParser();
  // Deliberately absent: XML_PARSE_NOENT (entity expansion), XML_PARSE_DTDLOAD and
  // XML_PARSE_DTDATTR (external DTD), XML_PARSE_XINCLUDE. Without them libxml2 keeps
  // entity references as nodes and never fetches an external entity.
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  // The file is opened here, not by libxml2, so that a missing file or a folder is no
  // message on the standard error stream. O_NONBLOCK keeps a named pipe from
  // blocking the open; only a regular file is read.
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) {
    return nullptr;
  }
  struct stat status {};
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(descriptor);
    return nullptr;
  }
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  xmlDoc* document = nullptr;
  if (context != nullptr) {
    document = xmlCtxtReadFd(context, descriptor, path.c_str(), nullptr, kOptions);
    xmlFreeParserCtxt(context);
  }
  close(descriptor);
  if (document == nullptr) {
    return nullptr;
  }
  return std::unique_ptr<XmlDocument>(new XmlDocument(document));
}

XmlDocument::~XmlDocument() { xmlFreeDoc(document_); }

const xmlNode* XmlDocument::Select(std::initializer_list<std::string_view> names) const {
  const xmlNode* found = nullptr;
  for (const std::string_view name : names) {
    // The document's first step is its root element; every later one a child.
    const xmlNode* child = found == nullptr ? xmlDocGetRootElement(document_) : found->children;
    found = nullptr;
    for (; child != nullptr; child = child->next) {
      if (HasName(child, name)) {
        found = child;
        break;
      }
    }
    if (found == nullptr) {
      return nullptr;
    }
  }
  return found;
}

bool GetAttributeText(const xmlNode* node, std::string_view name, std::wstring& target) {
  if (node->type != XML_ELEMENT_NODE) {
    return false;
  }
  for (const xmlAttr* attribute = node->properties; attribute != nullptr;
       attribute = attribute->next) {
    if (attribute->ns != nullptr || View(attribute->name) != name) {
      continue;
    }
    // Only the attribute's text parts: an entity reference in the value is left out
    // rather than expanded.
    std::string value;
    for (const xmlNode* part = attribute->children; part != nullptr; part = part->next) {
      if (part->type == XML_TEXT_NODE) {
        value += View(part->content);
      }
    }
    target = CPCommon::Utf8ToWide(value);
    return true;
  }
  return false;
}

bool IsCountedNode(const xmlNode* node) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_CDATA_SECTION_NODE:
      return true;
    case XML_TEXT_NODE:
      return !IsWhiteSpaceOnly(View(node->content));
    default:
      return false;
  }
}

const xmlNode* FirstCountedChild(const xmlNode* node) {
  const xmlNode* child = node->children;
  while (child != nullptr && !IsCountedNode(child)) {
    child = child->next;
  }
  return child;
}

const xmlNode* NextCountedSibling(const xmlNode* node) {
  const xmlNode* sibling = node->next;
  while (sibling != nullptr && !IsCountedNode(sibling)) {
    sibling = sibling->next;
  }
  return sibling;
}

std::wstring NodeText(const xmlNode* node) {
  if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
    return CPCommon::Utf8ToWide(View(node->content));
  }
  return {};
}

std::wstring LocalName(const xmlNode* node) { return CPCommon::Utf8ToWide(View(node->name)); }

}  // namespace CorvantiPellora::LanguageLib::internal
