#pragma once

#include <cstddef>
#include <cstdint>

namespace CorvantiPellora::Platform {

// What the alarm program and the host add-in share about documents, kept here so that
// both build it from one place (the window messages are in window_messages_protocol.h).

// The event numbers of DocumentEventData, sent by the add-in to the alarm program's
// hidden window.
enum class DocumentEvent : std::int32_t {
  kNone = 0,       // taken, nothing happens
  kActivated = 1,  // the host made the document its current one; nothing happens
  kClosed = 2,     // the host dropped the document: the program reads it again
  kSaved = 3,      // the host saved the document: the program reads it again
};

// The shared block (SharedBlock) in which the alarm program names the document of an
// open request while it asks the add-in windows with MsgOpenDocument: the path as
// UTF-16LE code units from offset 0, at most kOpenDocumentPathUnits of them, followed
// by zeros up to the end, so a path of that length still ends in a zero unit.
inline constexpr wchar_t kOpenDocumentMappingName[] = L"{3B049D52-D230-412d-BC88-8031F1A0B33C}";
inline constexpr std::size_t kOpenDocumentMappingSize = 522;
inline constexpr std::size_t kOpenDocumentPathUnits = 260;

}  // namespace CorvantiPellora::Platform
