// Runs the Win32 wrappers for real under Wine and checks what Wine can answer. Exit status 0
// when every check passes; one line per failed check on standard error.

#include "platform/windows/win32_calls.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// windows.h first: the shell headers rely on its definitions.
#include <shellapi.h>

#include <cstdio>
#include <cwctype>
#include <string>

using namespace velmora::win32;

namespace {

int g_failures = 0;

void check(bool ok, const char* what, const std::wstring& detail = {})
{
    if (ok)
        return;
    ++g_failures;
    std::fprintf(stderr, "FAIL: %s %ls\n", what, detail.c_str());
}

std::wstring lower(std::wstring s)
{
    for (auto& c : s)
        c = wchar_t(std::towlower(c));
    return s;
}

bool ends_with(const std::wstring& s, const std::wstring& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::wstring quoted(const std::wstring& s)
{
    return L"\"" + s + L"\"";
}

// The child side of the command-line checks. The command line as the child received it is
// the ground truth: argv splitting would hide whether the quotes arrived.
int child(int argc, wchar_t** argv)
{
    const std::wstring mode = argv[1];
    if (mode == L"--exit" && argc == 3)
        return _wtoi(argv[2]);
    if (mode == L"--expect-tail") {
        const std::wstring line = GetCommandLineW();
        const std::wstring tail = L" --expect-tail name=\"Velmora For PS2\" dir=out "
                                  L"program=\"C:\\Program Files\\Velmora\\velmora.exe\" enable=yes";
        return ends_with(line, tail) ? 0 : 9;
    }
    if (mode == L"--expect-hidden-output") {
        // Standard output and error are NUL, a character device, never a console or a pipe.
        const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
        const bool nul = out && out != INVALID_HANDLE_VALUE && err && err != INVALID_HANDLE_VALUE &&
                         GetFileType(out) == FILE_TYPE_CHAR && GetFileType(err) == FILE_TYPE_CHAR;
        std::printf("this text goes nowhere\n");
        return nul ? 0 : 8;
    }
    return 100;
}

void check_executable_path()
{
    const std::wstring exe = own_executable_path();
    check(ends_with(lower(exe), L"\\win32_probe.exe"), "own_executable_path", exe);
    check(GetFileAttributesW(exe.c_str()) != INVALID_FILE_ATTRIBUTES, "executable exists", exe);
}

void check_option_words()
{
    struct Row
    {
        unsigned type;
        std::optional<bool> read_only;
        const wchar_t* expected;
    };
    const Row rows[] = {
        {DRIVE_FIXED, false, L"rw,fixed"},        {DRIVE_REMOVABLE, false, L"rw,removable"},
        {DRIVE_REMOVABLE, true, L"ro,removable"}, {DRIVE_FIXED, std::nullopt, L"fixed"},
        {DRIVE_CDROM, true, L"ro,cdrom"},         {DRIVE_REMOTE, false, L"rw,remote"},
        {DRIVE_RAMDISK, false, L"rw,ramdisk"},    {DRIVE_UNKNOWN, std::nullopt, L""},
        {DRIVE_NO_ROOT_DIR, std::nullopt, L""},
    };
    for (const Row& r : rows) {
        const std::wstring got = option_words(r.type, r.read_only);
        check(got == r.expected, "option_words", got + L" instead of " + r.expected);
    }
}

void check_volumes()
{
    std::wstring error;
    const auto volumes = list_volumes(&error);
    check(volumes.has_value(), "list_volumes", error);
    if (!volumes)
        return;
    bool found_c = false;
    std::wstring previous;
    for (const Volume& v : *volumes) {
        check(v.root.size() == 3 && v.root[1] == L':' && v.root[2] == L'\\', "root form", v.root);
        check(previous < v.root, "letter order", v.root);
        previous = v.root;
        if (v.root != L"C:\\")
            continue;
        found_c = true;
        check(v.device == L"C:\\", "C: device", v.device);
        check(!v.fs_name.empty(), "C: file-system name");
        check(v.option_words == L"rw,fixed", "C: option words", v.option_words);
    }
    check(found_c, "C: listed");

    // The label call must simply come back; Wine may or may not give C: a label.
    (void)volume_label(L"C:\\");
    // A letter with no drive behind it gives an empty label, not garbage from the buffer.
    const DWORD mask = GetLogicalDrives();
    for (int letter = 25; letter >= 3; --letter) {
        if (mask & (1u << letter))
            continue;
        const std::wstring root = std::wstring(1, wchar_t(L'A' + letter)) + L":\\";
        check(volume_label(root).empty(), "label of a missing drive", root);
        break;
    }
}

void check_run_hidden()
{
    const std::wstring exe = quoted(own_executable_path());
    struct Row
    {
        std::wstring line;
        unsigned long status;
    };
    const Row rows[] = {
        {exe + L" --exit 0", 0},
        {exe + L" --exit 3", 3},
        {exe + L" --exit 258", 258},
        {exe + L" --expect-tail name=\"Velmora For PS2\" dir=out "
               L"program=\"C:\\Program Files\\Velmora\\velmora.exe\" enable=yes",
         0},
        {exe + L" --expect-hidden-output", 0},
        {L"cmd.exe /c exit 7", 7},
    };
    for (const Row& r : rows) {
        std::wstring error;
        const auto status = run_hidden(r.line, &error);
        check(status.has_value() && *status == r.status, "run_hidden",
              r.line + L" -> " + (status ? std::to_wstring(*status) : error));
    }

    // A cmd.exe planted beside the program, which is also the current folder, must not be the
    // one that runs: as our child it would answer 100 to "/c exit 7".
    const std::wstring own = own_executable_path();
    const std::wstring folder = own.substr(0, own.find_last_of(L'\\'));
    const std::wstring planted = folder + L"\\cmd.exe";
    if (CopyFileW(own.c_str(), planted.c_str(), FALSE) && SetCurrentDirectoryW(folder.c_str())) {
        std::wstring error;
        const auto status = run_hidden(L"cmd.exe /c exit 7", &error);
        check(status.has_value() && *status == 7, "run_hidden takes bare names from the system",
              status ? std::to_wstring(*status) : error);
        DeleteFileW(planted.c_str());
    } else {
        check(false, "planting a cmd.exe beside the probe");
    }

    for (const std::wstring& line :
         {std::wstring(L"C:\\no\\such\\program.exe --exit 0"),
          std::wstring(L"\"C:\\no such folder\\x.exe\""), std::wstring()}) {
        std::wstring error;
        const auto status = run_hidden(line, &error);
        check(!status.has_value() && !error.empty(), "run_hidden of nothing startable", line);
    }
}

} // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv && argc > 1)
        return child(argc, argv);

    check(is_user_an_admin(), "is_user_an_admin (Wine runs as administrator)");
    check_executable_path();
    check_option_words();
    check_volumes();
    check_run_hidden();
    notify_folder_updated(L"C:\\windows");
    check(!describe_error(ERROR_FILE_NOT_FOUND).empty(), "describe_error");

    if (g_failures == 0)
        std::printf("all Win32 checks passed\n");
    return g_failures == 0 ? 0 : 1;
}
