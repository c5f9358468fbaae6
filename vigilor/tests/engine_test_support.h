#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "vigilor/alarms_manager.h"

namespace CorvantiPellora::Tocsinet::Testing {

// Records what an engine reports, one line per callback ("added <path>",
// "ignored <alarm id>" ...).
class EngineEvents {
 public:
  AlarmsManagerCallbacks Callbacks();

  std::vector<std::string> log;
};

std::string Narrow(const std::wstring& text);

}  // namespace CorvantiPellora::Tocsinet::Testing
