#include "platform/system_error_cause.h"

#include <cerrno>

namespace velmora {

SystemErrorCause last_system_error_cause()
{
    switch (errno) {
    case 0:
        return SystemErrorCause::None;
    case ENOSPC:
        return SystemErrorCause::DiskFull;
#ifdef EDQUOT
    case EDQUOT:
        return SystemErrorCause::QuotaExceeded;
#endif
    case EACCES:
    case EPERM:
        return SystemErrorCause::NoPermission;
    case EROFS:
        return SystemErrorCause::ReadOnly;
    case ENOENT:
    case ENOTDIR:
        return SystemErrorCause::NotFound;
    case ENAMETOOLONG:
        return SystemErrorCause::NameTooLong;
    case EINVAL:
    case EILSEQ:
        return SystemErrorCause::InvalidName;
    case EIO:
    case ENXIO:
    case ENODEV:
        return SystemErrorCause::InputOutput;
    default:
        return SystemErrorCause::Other;
    }
}

void clear_last_system_error()
{
    errno = 0;
}

} // namespace velmora
