#include "platform/system_error_cause.h"

#include <windows.h>

namespace velmora {

SystemErrorCause last_system_error_cause()
{
    switch (GetLastError()) {
    case ERROR_SUCCESS:
        return SystemErrorCause::None;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return SystemErrorCause::DiskFull;
    case 1295: // ERROR_DISK_QUOTA_EXCEEDED, which MinGW's headers lack
        return SystemErrorCause::QuotaExceeded;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return SystemErrorCause::NoPermission;
    case ERROR_WRITE_PROTECT:
        return SystemErrorCause::ReadOnly;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return SystemErrorCause::NotFound;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
        return SystemErrorCause::NameTooLong;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
        return SystemErrorCause::InvalidName;
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
    case ERROR_NOT_READY:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_GEN_FAILURE:
        return SystemErrorCause::InputOutput;
    default:
        return SystemErrorCause::Other;
    }
}

void clear_last_system_error()
{
    SetLastError(ERROR_SUCCESS);
}

} // namespace velmora
