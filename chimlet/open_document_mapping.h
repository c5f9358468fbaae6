#pragma once

#include <cstddef>

namespace CorvantiPellora::Chimlet {

// The shared block in which the alarm program names the document of an open request
// while it asks the add-in windows: the path in UTF-16 from offset 0, at most
// kOpenDocumentPathUnits code units, followed by zeros up to the end.
inline constexpr wchar_t kOpenDocumentMappingName[] = L"{3B049D52-D230-412d-BC88-8031F1A0B33C}";
inline constexpr std::size_t kOpenDocumentMappingSize = 522;
inline constexpr std::size_t kOpenDocumentPathUnits = 260;

}  // namespace CorvantiPellora::Chimlet
