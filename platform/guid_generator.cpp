#include "platform/guid_generator.h"

#include <uuid/uuid.h>

namespace CorvantiPellora::Platform {

CPCommon::Guid UuidGuidGenerator::NewGuid() {
  uuid_t bytes;
  uuid_generate_random(bytes);
  // A UUID's bytes are big-endian fields; the Windows layout keeps the first three as
  // numbers.
  CPCommon::Guid guid;
  guid.Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
               (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
  guid.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  guid.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = bytes[8 + i];
  return guid;
}

std::shared_ptr<IGuidGenerator> DefaultGuidGenerator() {
  static const std::shared_ptr<IGuidGenerator> generator = std::make_shared<UuidGuidGenerator>();
  return generator;
}

}  // namespace CorvantiPellora::Platform
