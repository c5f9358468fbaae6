/*
 * Hands a document to a host add-in through a named shared block and a message, and falls back to
 * the desktop shell. MakeOpenDocumentMapping encodes the path. Open writes it into the block, and
 * AskAddins offers it to each add-in endpoint in turn. When none takes it, or the path does not
 * fit, the shell opens the document's key path.
 */
#include "vigilor/gui/open_document.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "common/text_conversion.h"
#include "platform/message_endpoint.h"
#include "platform/runtime_folder.h"
#include "platform/shared_block.h"
#include "platform/window_messages_protocol.h"
#include "vigilor/document_key.h"
#include "vigilor/hiden_window.h"

namespace CorvantiPellora::Tocsinet::Gui {

std::optional<OpenDocumentMappingBytes> MakeOpenDocumentMapping(std::wstring_view document) {
  const std::u16string units = CPCommon::WideToUtf16(document);
  // The check counts UTF-16 code units, so a character outside the BMP takes two.
  if (units.size() > kOpenDocumentPathUnits) return std::nullopt;
  // Value-initialized, so every byte after the path is zero.
  OpenDocumentMappingBytes bytes{};
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Little-endian: the unit 0x00E9 becomes the bytes E9, 00 at offsets 2i and 2i+1.
    bytes[2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
  }
  return bytes;
}

OpenDocumentExchange::OpenDocumentExchange(std::shared_ptr<Platform::IFileOpener> shell, std::filesystem::path folder,
                                           std::optional<std::chrono::milliseconds> sendTimeout, FailureReport report)
    : shell_(std::move(shell)), folder_(std::move(folder)), sendTimeout_(sendTimeout), report_(std::move(report)) {}

OpenDocumentResult OpenDocumentExchange::Open(const std::wstring& document) {
  if (const std::optional<OpenDocumentMappingBytes> content = MakeOpenDocumentMapping(document)) {
    // Declared inside the if, so the block lives while the add-ins are asked and is released
    // before the shell is called.
    std::optional<Platform::SharedBlock> block;
    try {
      block.emplace(Platform::SharedBlock::Create(
          kOpenDocumentMappingName, kOpenDocumentMappingSize,
          folder_.empty() ? Platform::RuntimeFolder() : Platform::FolderHandle::Open(folder_)));
      // A block left by an earlier request of another process may hold a longer path.
      block->Write(0, std::as_bytes(std::span(*content)));
    } catch (const std::exception& error) {
      if (report_) report_(document, std::string("the request for the host cannot be made: ") + error.what());
      return OpenDocumentResult::kDropped;
    }
    // A block that was made but not taken by any add-in falls through to the shell below.
    if (AskAddins()) return OpenDocumentResult::kTakenByHost;
  }
  if (shell_) {
    Platform::IFileOpener::FailureReport failed;
    // The report and the document are captured by value, because the shell may call this after
    // Open has returned, on another thread.
    if (report_) failed = [report = report_, document](const std::string& reason) { report(document, reason); };
    shell_->OpenOrReport(KeyPath(document), std::move(failed));
  }
  // Returned even without a shell, or when the shell later fails.
  return OpenDocumentResult::kOpenedByShell;
}

bool OpenDocumentExchange::AskAddins() {
  std::vector<std::filesystem::path> addins;
  try {
    // When the endpoints cannot be listed, the request goes to the shell.
    addins = Platform::EnumerateEndpoints(Platform::kAddinWindowClass, folder_);
  } catch (const std::exception&) {
    return false;
  }
  Platform::WindowMessage request;
  request.message = MsgOpenDocument;
  for (const std::filesystem::path& addin : addins) {
    const Platform::SendResult answer =
        Platform::SendMessageTimeout(addin, request, sendTimeout_.value_or(Platform::DefaultSendTimeout()));
    // A timeout, an error or a zero answer moves on to the next endpoint.
    if (answer.status == Platform::SendStatus::kAnswered && answer.answer != 0) return true;
  }
  return false;
}

}  // namespace CorvantiPellora::Tocsinet::Gui
