#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace CorvantiPellora::KeepersLib {
class SolutionKeeper;
class ThreadBound;
}

namespace CorvantiPellora::Tocsinet {

// Reads one host document whole and returns its loaded keeper; throws on failure.
using DocumentOpener =
    std::function<std::shared_ptr<KeepersLib::SolutionKeeper>(const std::filesystem::path& path)>;

// The program's opener: the ZIP container at path, an attached-file manager over it
// rooted in the private temporary folder, and a solution keeper loaded through it.
// Every failure passes on as thrown (the engine turns it into VigilorException).
std::shared_ptr<KeepersLib::SolutionKeeper> OpenDocument(const std::filesystem::path& path);

// Reads one host document whole on the threads that threads grants the calling
// thread (which holds one of its permits); throws on failure. Called from several
// threads at once, so it must be thread-safe.
using BoundDocumentOpener = std::function<std::shared_ptr<KeepersLib::SolutionKeeper>(
    const std::filesystem::path& path, KeepersLib::ThreadBound& threads)>;

// As OpenDocument, with the document's project threads taken from threads (see
// SolutionKeeper::Load). Thread-safe.
std::shared_ptr<KeepersLib::SolutionKeeper> OpenDocumentWithin(const std::filesystem::path& path,
                                                               KeepersLib::ThreadBound& threads);

}  // namespace CorvantiPellora::Tocsinet
