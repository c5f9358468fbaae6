#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/document_protocol.h"
#include "platform/file_opener.h"

namespace CorvantiPellora::Tocsinet::Gui {

// OpenDocumentMapping: the named block through which the alarm program hands the
// host add-in the document to open (its name and layout are the add-in's too). The
// add-in opens it by name while it handles MsgOpenDocument.
using Platform::kOpenDocumentMappingName;
using Platform::kOpenDocumentMappingSize;
using Platform::kOpenDocumentPathUnits;

using OpenDocumentMappingBytes = std::array<std::uint8_t, kOpenDocumentMappingSize>;

// The block's content for a document: its path as UTF-16LE code units from offset 0,
// every byte after them zero. Nothing when the path takes more than
// kOpenDocumentPathUnits code units: cut short it would name another file.
std::optional<OpenDocumentMappingBytes> MakeOpenDocumentMapping(std::wstring_view document);

enum class OpenDocumentResult {
  kDropped,         // the block could not be made: nothing was opened
  kTakenByHost,     // an add-in answered non-zero: its host opens the document
  kOpenedByShell,   // no add-in took it: the desktop was asked to open the file
};

// The open-document exchange. Open writes the block, sends MsgOpenDocument (wParam
// 0, lParam 0) to every add-in endpoint (class kAddinWindowClass) in turn, each
// within the time limit, and stops at the first non-zero answer; a silent endpoint
// counts as 0. When none answers non-zero, the shell opens the file. The block lives
// only during Open.
//
// A path too long for the block is not offered to the add-ins: the shell opens it
// directly. Whether the shell could start does not change the result.
//
// The report, when given, hears why the document could not be opened: the block
// could not be made, or the shell could not be started or failed. It is called at
// most once per Open, during it or later, on any thread (the shell's failure is
// known only once its program has ended).
//
// Runs on the user-interface thread and blocks it while each add-in answers; the
// sends serve the calling thread's own endpoints meanwhile (see SendMessage), so a
// message of the add-in to this program is handled during Open.
class OpenDocumentExchange {
 public:
  using FailureReport = std::function<void(const std::wstring& document, const std::string& reason)>;

  // folder: where the endpoints and the block meet (the runtime folder when empty).
  explicit OpenDocumentExchange(std::shared_ptr<Platform::IFileOpener> shell, std::filesystem::path folder = {},
                                std::optional<std::chrono::milliseconds> sendTimeout = std::nullopt,
                                FailureReport report = {});

  OpenDocumentResult Open(const std::wstring& document);

 private:
  // True when an add-in took the request.
  bool AskAddins();

  std::shared_ptr<Platform::IFileOpener> shell_;
  std::filesystem::path folder_;
  std::optional<std::chrono::milliseconds> sendTimeout_;
  FailureReport report_;
};

}  // namespace CorvantiPellora::Tocsinet::Gui
