#include "richtext/internal/code_page_decoder.h"

#include <cerrno>
#include <mutex>
#include <string>

namespace CorvantiPellora::RichTextLib::internal {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// iconv's name of a Windows code page, or null when it is not one we read.
const char* IconvName(int codePage) {
  switch (codePage) {
    case 437: return "CP437";
    case 737: return "CP737";
    case 775: return "CP775";
    case 850: return "CP850";
    case 852: return "CP852";
    case 855: return "CP855";
    case 857: return "CP857";
    case 858: return "CP858";
    case 860: return "CP860";
    case 861: return "CP861";
    case 862: return "CP862";
    case 863: return "CP863";
    case 864: return "CP864";
    case 865: return "CP865";
    case 866: return "CP866";
    case 869: return "CP869";
    case 874: return "CP874";
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1252: return "CP1252";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 1257: return "CP1257";
    case 1258: return "CP1258";
    case 1361: return "JOHAB";
    case 10000: return "MACINTOSH";
    case 10007: return "MAC-CYRILLIC";
    case 10029: return "MAC-CENTRALEUROPE";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 28591: return "ISO-8859-1";
    case 28592: return "ISO-8859-2";
    case 28593: return "ISO-8859-3";
    case 28594: return "ISO-8859-4";
    case 28595: return "ISO-8859-5";
    case 28596: return "ISO-8859-6";
    case 28597: return "ISO-8859-7";
    case 28598: return "ISO-8859-8";
    case 28599: return "ISO-8859-9";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case 65001: return "UTF-8";
    default: return nullptr;
  }
}

// glibc unloads a converter module soon after its last descriptor is closed, so
// converting names one at a time would load and unload it for every name. One
// descriptor per code page stays open for the life of the process; it is never
// used for converting, so the conversions themselves still share nothing. The table
// is never destroyed, so the descriptors stay reachable until the process ends.
void KeepConverterLoaded(int codePage, const char* name) {
  static std::mutex mutex;
  static auto* const keptOpen = new std::map<int, iconv_t>;
  std::lock_guard<std::mutex> lock(mutex);
  if (keptOpen->count(codePage) == 0) keptOpen->emplace(codePage, iconv_open("WCHAR_T", name));
}

}  // namespace

CodePageDecoder::~CodePageDecoder() {
  for (auto& [codePage, converter] : converters_) {
    if (converter != kNoConverter) iconv_close(converter);
  }
}

bool CodePageDecoder::IsMultiByte(int codePage) {
  return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950 ||
         codePage == 1361 || codePage == 65001;
}

int CodePageDecoder::CodePageOfCharset(int charset) {
  switch (charset) {
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 254: return 437;
    case 255: return 850;
    default: return 0;  // ANSI, default, symbol and the rest: the document's own
  }
}

iconv_t CodePageDecoder::ConverterFor(int codePage) {
  const char* name = IconvName(codePage);
  if (name == nullptr) {
    codePage = kDefaultCodePage;
    name = IconvName(codePage);
  }
  auto found = converters_.find(codePage);
  if (found != converters_.end()) return found->second;
  KeepConverterLoaded(codePage, name);
  // WCHAR_T is the platform's wide form, UTF-32 in native order here.
  iconv_t converter = iconv_open("WCHAR_T", name);
  converters_.emplace(codePage, converter);
  return converter;
}

void CodePageDecoder::Decode(int codePage, const unsigned char* bytes, std::size_t count,
                             std::wstring& out) {
  iconv_t converter = ConverterFor(codePage);
  if (converter == kNoConverter) {
    // No converter at all: keep the bytes as Latin-1 rather than lose the text.
    for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<wchar_t>(bytes[i]));
    return;
  }
  iconv(converter, nullptr, nullptr, nullptr, nullptr);

  wchar_t chunk[256];
  char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
  std::size_t inLeft = count;
  while (inLeft > 0) {
    char* outPointer = reinterpret_cast<char*>(chunk);
    std::size_t outLeft = sizeof chunk;
    const std::size_t result = iconv(converter, &in, &inLeft, &outPointer, &outLeft);
    const int error = result == static_cast<std::size_t>(-1) ? errno : 0;
    out.append(chunk, (sizeof chunk - outLeft) / sizeof(wchar_t));
    if (error == EILSEQ || error == EINVAL) {
      // An undefined byte, or a lead byte without its trail byte: one replacement
      // character, then go on after that byte.
      out.push_back(L'\uFFFD');
      ++in;
      --inLeft;
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
    } else if (error != 0 && error != E2BIG) {
      out.push_back(L'\uFFFD');
      return;
    }
  }
}

}  // namespace CorvantiPellora::RichTextLib::internal
