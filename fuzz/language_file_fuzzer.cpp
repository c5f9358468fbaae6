// The language-file reader: the input is the file of the one listed language.
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "fuzz/fuzz_support.h"
#include "language/language_manager.h"

using namespace CorvantiPellora;

namespace {

// Builds, once per run, a languages folder whose languages.xml lists one language with id 1 and
// file fuzz.xml, plus one date format and one time format.
const std::filesystem::path& LanguagesFolder() {
  static const std::filesystem::path folder = [] {
    std::filesystem::path path = Fuzz::ScratchFolder() / "languages";
    std::filesystem::create_directories(path);
    std::ofstream(path / "languages.xml")
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config><languages>"
           "<language name=\"Fuzz\" native_name=\"Fuzz\" file_name=\"fuzz.xml\" id=\"1\"/>"
           "</languages><dateformats><format name=\"d\" template=\"%d.%m.%Y\" control=\"dd.MM.yyyy\" id=\"1\"/>"
           "</dateformats><timeformats><format name=\"t\" template=\"%H:%M\" control=\"HH:mm\" id=\"1\"/>"
           "</timeformats><dictionaries/><currencies/></config>\n";
    return path;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& folder = LanguagesFolder();
  const std::filesystem::path file = folder / "fuzz.xml";
  // Each input replaces the whole content of fuzz.xml before the manager is touched.
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  LanguageLib::LanguageManager& manager = LanguageLib::LanguageManager::Instance();
  // Init, the selection of language 1 and one GetString lookup run for every input after the file
  // is written, so the listed language's file is the fuzzed input.
  manager.Init(folder);
  manager.SetLanguage(1);
  manager.GetString(L"/alarms/main_frame/menu/file/add");
  return 0;
}
