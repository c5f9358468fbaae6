#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <utility>

// list.hpp of Boost 1.74 uses library_version_type without including it.
#include <boost/serialization/library_version_type.hpp>
#include <boost/serialization/list.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>

#include "common/guid.h"
#include "corelib/guid_serialization.h"

namespace CorvantiPellora::CPCoreLib {

// The archive writes class attributes once per C++ type, so records that share a
// stored type must share the C++ type too; these are the shared ones.

// Seconds since 1970-01-01 00:00:00; alarm times hold local wall-clock time.
using Time64 = std::int64_t;

// Narrow text with a number: a task's notes and a project's notes.
using NotesPair = std::pair<std::string, std::uint32_t>;

// Two wide texts: ink notes, stored thought pads.
using WideStringPair = std::pair<std::wstring, std::wstring>;

using GuidList = std::list<CPCommon::Guid>;

// A collection of (GUID, record) in stored order; a GUID may appear more than once.
template <class Record>
using GuidKeyedList = std::list<std::pair<CPCommon::Guid, Record>>;

// Colour and number defaults of the host.
inline constexpr std::uint32_t kWhiteColor = 0xFFFFFF;
inline constexpr std::uint32_t kNoColor = 0xFFFFFFFF;

}  // namespace CorvantiPellora::CPCoreLib
