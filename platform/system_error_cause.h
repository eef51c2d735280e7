#pragma once

namespace velmora {

// Why the last failed system call on this thread failed, in the few classes a user can act on.
// Qt's file classes keep only the system's own sentence (in English, or in the system's
// language under Windows), so the caller asks for the cause right after the call that failed,
// before anything else can overwrite the system's error code (errno, GetLastError).
enum class SystemErrorCause
{
    None,           // the last call did not fail, or left no code
    DiskFull,       // no space left on the volume
    QuotaExceeded,  // the user's disk quota is used up
    NoPermission,   // access denied: permissions, or a file in use elsewhere on Windows
    ReadOnly,       // the volume, or the medium, takes no writing
    NotFound,       // a file or folder on the way is not there
    NameTooLong,    // the name or the path is too long for the file system
    InvalidName,    // characters the file system refuses in a name
    InputOutput,    // the device failed (a pulled or failing drive)
    Other,
};

SystemErrorCause last_system_error_cause();

// Clears the system's error code, so that a later failure that sets none is not taken for an
// older one.
void clear_last_system_error();

} // namespace velmora
