#pragma once

#include <memory>

#include "common/guid.h"

namespace CorvantiPellora::Platform {

// Source of new GUIDs. Injectable so that tests can predict the names made from
// them. Implementations may be called from any thread.
class IGuidGenerator {
 public:
  virtual ~IGuidGenerator() = default;
  virtual CPCommon::Guid NewGuid() = 0;
};

// Random (version 4) GUIDs from libuuid, laid out so that GuidToString gives the
// usual text of the same UUID.
class UuidGuidGenerator : public IGuidGenerator {
 public:
  CPCommon::Guid NewGuid() override;
};

// One shared UuidGuidGenerator.
std::shared_ptr<IGuidGenerator> DefaultGuidGenerator();

}  // namespace CorvantiPellora::Platform
