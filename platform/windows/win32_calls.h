#pragma once

// Thin wrappers over the Win32 calls the program needs and Qt lacks. Plain C++ without Qt, so
// the MinGW cross compiler can build them and their probe can run under Wine.

#include <optional>
#include <string>
#include <vector>

namespace velmora::win32 {

// One drive letter's volume as Windows reports it.
struct Volume
{
    std::wstring device;       // the root path, such as E:\ (Windows names the volume by it)
    std::wstring root;         // E:\ .
    std::wstring fs_name;      // FAT32, exFAT, NTFS, ...; empty when the drive has no medium
                               // or is neither removable nor fixed
    std::wstring option_words; // such as "rw,removable" or "rw,fixed"
};

// The text Windows gives for an error code, without the trailing line break.
std::wstring describe_error(unsigned long code);

// IsUserAnAdmin of the shell. Any failure (the function cannot be found) counts as false.
bool is_user_an_admin();

// Full path of the running executable, or empty when it cannot be read.
std::wstring own_executable_path();

// The option words for a drive type (a DRIVE_* value) and its read-only state, if known:
// "rw"/"ro" first, then "removable" or "fixed" for those two types only. Optical, network and
// RAM drives carry neither word.
std::wstring option_words(unsigned drive_type, std::optional<bool> read_only);

// Every drive letter's volume in letter order, or no value with `error` filled when the list
// of drives cannot be read at all.
std::optional<std::vector<Volume>> list_volumes(std::wstring* error);

// The label of the volume at a root path (E:\): GetVolumeInformationW into a zeroed buffer of
// 1,024 characters. The call's result is not examined; a failure leaves the label empty.
std::wstring volume_label(const std::wstring& root);

// Starts one exact command line (no shell; the program receives the line as written), hidden,
// with its input and output on NUL, and waits for it. A program named by a bare name (netsh)
// is started from the system folder, never from the program's or the current folder.
// Returns the exit status, or no value with `error` filled when it could not be started.
std::optional<unsigned long> run_hidden(const std::wstring& command_line, std::wstring* error);

// Tells Explorer that a folder's contents changed (SHCNE_UPDATEDIR).
void notify_folder_updated(const std::wstring& folder);

// Ends the process at once, with no clean-up.
[[noreturn]] void terminate_process(unsigned status);

} // namespace velmora::win32
