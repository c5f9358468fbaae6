/*
 * Carries a storage failure code alongside the fixed message "Storage error".
 */
#include "storage/storage_exception.h"

namespace CorvantiPellora::StorageLib {

StorageException::StorageException(std::int32_t code) : BaseException("Storage error"), code_(code) {}

StorageException::~StorageException() = default;

}  // namespace CorvantiPellora::StorageLib
