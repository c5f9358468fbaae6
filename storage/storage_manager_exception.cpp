/*
 * Defines the manager's exception: every instance carries the fixed text "StorageManager error"
 * plus the caller's code.
 */
#include "storage/storage_manager_exception.h"

namespace CorvantiPellora::StorageLib {

StorageManagerException::StorageManagerException(std::int32_t code)
    : BaseException("StorageManager error"), code_(code) {}

StorageManagerException::~StorageManagerException() = default;

}  // namespace CorvantiPellora::StorageLib
