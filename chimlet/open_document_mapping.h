#pragma once

#include "platform/document_protocol.h"

namespace CorvantiPellora::Chimlet {

// The open-document block as the add-in names it; defined with the program's side.
using Platform::kOpenDocumentMappingName;
using Platform::kOpenDocumentMappingSize;
using Platform::kOpenDocumentPathUnits;

}  // namespace CorvantiPellora::Chimlet
