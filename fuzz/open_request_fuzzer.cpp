// Chimlet's answer to an open request: the first bytes fill the shared block that
// names the document, the rest (UTF-16LE) is the document the add-in remembers.
// The runtime folder is moved under the scratch folder, so the block and the
// look-up of the program's window stay private to the run.
#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "chimlet/chimlet.h"
#include "chimlet/co_addin.h"
#include "chimlet/open_document_mapping.h"
#include "fuzz/fuzz_support.h"
#include "platform/shared_block.h"

using namespace CorvantiPellora;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("XDG_RUNTIME_DIR", Fuzz::ScratchFolder().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One object for the run: it lives as long as its references, and none is released.
  static Chimlet::CoAddin* const addin = [] {
    Chimlet::CoAddin* created = Chimlet::CoAddin::Create(nullptr);
    created->InnerUnknown()->AddRef();
    return created;
  }();
  static Platform::SharedBlock block =
      Platform::SharedBlock::Create(Chimlet::kOpenDocumentMappingName, Chimlet::kOpenDocumentMappingSize);

  const std::size_t mapped = std::min(size, Chimlet::kOpenDocumentMappingSize);
  std::vector<std::byte> bytes(Chimlet::kOpenDocumentMappingSize);
  std::memcpy(bytes.data(), data, mapped);
  block.Write(0, bytes);

  std::u16string remembered;
  for (std::size_t index = mapped; index + 1 < size; index += 2) {
    remembered.push_back(static_cast<char16_t>(data[index] | (data[index + 1] << 8)));
  }
  if (!remembered.empty()) {
    const Chimlet::Bstr path = Chimlet::AllocString(remembered);
    addin->OnActivate(path);
    Chimlet::FreeString(path);
  }
  addin->HandleOpenRequest();
  return 0;
}
