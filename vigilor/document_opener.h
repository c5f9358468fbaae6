#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace CorvantiPellora::KeepersLib {
class SolutionKeeper;
}

namespace CorvantiPellora::Tocsinet {

// Reads one host document whole and returns its loaded keeper; throws on failure.
using DocumentOpener =
    std::function<std::shared_ptr<KeepersLib::SolutionKeeper>(const std::filesystem::path& path)>;

// The program's opener: the ZIP container at path, an attached-file manager over it
// rooted in the private temporary folder, and a solution keeper loaded through it.
// Every failure passes on as thrown (the engine turns it into VigilorException).
std::shared_ptr<KeepersLib::SolutionKeeper> OpenDocument(const std::filesystem::path& path);

}  // namespace CorvantiPellora::Tocsinet
