#pragma once

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include <libxml/tree.h>

namespace CorvantiPellora::LanguageLib::internal {

// A parsed XML file, read in the encoding that its declaration names (or that its
// byte-order mark shows). The parser never goes to the network, expands no entity
// and loads no external DTD: a reference to an entity stays an unexpanded node,
// which the readers below skip.
class XmlDocument {
 public:
  // The document, or null when the file is missing, unreadable or not well-formed.
  // Parser messages are suppressed.
  static std::unique_ptr<XmlDocument> Open(const std::filesystem::path& path);

  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // The element at a path of element names below the document: the root element must
  // carry the first name, and each further step takes the first child element of
  // that name. Names are matched as written, without a namespace. Null when any step
  // is missing.
  const xmlNode* Select(std::initializer_list<std::string_view> names) const;

 private:
  explicit XmlDocument(xmlDoc* document) : document_(document) {}

  xmlDoc* document_;
};

// The text of the node's attribute of that name (without a namespace), or false
// when the node has none: only elements carry attributes.
bool GetAttributeText(const xmlNode* node, std::string_view name, std::wstring& target);

// Whether the node counts as a child when the language file is walked: elements,
// CDATA sections and text other than white space alone. Comments, processing
// instructions and unexpanded entity references do not count.
bool IsCountedNode(const xmlNode* node);

// The first child of the node that counts, and the next one after a child.
const xmlNode* FirstCountedChild(const xmlNode* node);
const xmlNode* NextCountedSibling(const xmlNode* node);

// The text of a text or CDATA node; empty for an element.
std::wstring NodeText(const xmlNode* node);

// The element's name without its namespace prefix.
std::wstring LocalName(const xmlNode* node);

}  // namespace CorvantiPellora::LanguageLib::internal
