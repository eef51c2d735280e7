#include "platform/windows/win32_calls.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: the shell headers rely on its definitions.
#include <shlobj.h>

#include <cwchar>

namespace velmora::win32 {

namespace {

// No "insert a disk" box for an empty card reader or optical drive while this lives; per
// thread, because the scan runs on a worker while the UI thread goes on.
class QuietDriveErrors
{
public:
    QuietDriveErrors() { SetThreadErrorMode(SEM_FAILCRITICALERRORS, &m_previous); }
    ~QuietDriveErrors() { SetThreadErrorMode(m_previous, nullptr); }
    QuietDriveErrors(const QuietDriveErrors&) = delete;
    QuietDriveErrors& operator=(const QuietDriveErrors&) = delete;

private:
    DWORD m_previous = 0;
};

class Handle
{
public:
    explicit Handle(HANDLE h = nullptr) : m_h(h) {}
    ~Handle()
    {
        if (m_h && m_h != INVALID_HANDLE_VALUE)
            CloseHandle(m_h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return m_h; }
    bool valid() const { return m_h && m_h != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_h;
};

void fill(std::wstring* error, const std::wstring& context, DWORD code)
{
    if (error)
        *error = context + L": " + describe_error(code);
}

} // namespace

std::wstring describe_error(unsigned long code)
{
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (n != 0 && buffer)
        text.assign(buffer, n);
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    if (text.empty())
        text = L"error " + std::to_wstring(code);
    return text;
}

bool is_user_an_admin()
{
    return IsUserAnAdmin() != FALSE;
}

std::wstring own_executable_path()
{
    // Paths may be longer than MAX_PATH; grow until the whole path fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size())
            return std::wstring(buffer.data(), n);
        if (buffer.size() >= 32768)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::wstring option_words(unsigned drive_type, std::optional<bool> read_only)
{
    std::wstring words;
    if (read_only)
        words = *read_only ? L"ro" : L"rw";
    const wchar_t* type = nullptr;
    switch (drive_type) {
    case DRIVE_REMOVABLE:
        type = L"removable";
        break;
    case DRIVE_FIXED:
        type = L"fixed";
        break;
    case DRIVE_CDROM:
        type = L"cdrom";
        break;
    case DRIVE_REMOTE:
        type = L"remote";
        break;
    case DRIVE_RAMDISK:
        type = L"ramdisk";
        break;
    default:
        break;
    }
    if (type) {
        if (!words.empty())
            words += L',';
        words += type;
    }
    return words;
}

std::optional<std::vector<Volume>> list_volumes(std::wstring* error)
{
    // "C:\<NUL>D:\<NUL><NUL>"; a drive may appear between the two calls, so size again.
    std::vector<wchar_t> drives;
    for (int attempt = 0;; ++attempt) {
        const DWORD needed = GetLogicalDriveStringsW(0, nullptr);
        if (needed == 0) {
            fill(error, L"GetLogicalDriveStringsW", GetLastError());
            return std::nullopt;
        }
        drives.assign(needed + 1, L'\0');
        const DWORD n = GetLogicalDriveStringsW(DWORD(drives.size()), drives.data());
        if (n == 0) {
            fill(error, L"GetLogicalDriveStringsW", GetLastError());
            return std::nullopt;
        }
        if (n < drives.size())
            break;
        if (attempt == 3) {
            if (error)
                *error = L"GetLogicalDriveStringsW: the list of drives keeps changing";
            return std::nullopt;
        }
    }

    QuietDriveErrors quiet;
    std::vector<Volume> volumes;
    for (const wchar_t* root = drives.data(); *root; root += std::wcslen(root) + 1) {
        Volume v;
        v.root = root;
        v.device = root;
        const UINT type = GetDriveTypeW(root);
        wchar_t fs_name[MAX_PATH + 1] = {};
        DWORD flags = 0;
        std::optional<bool> read_only;
        // Only removable and fixed drives can pass the scan, and asking a disconnected network
        // drive or an empty optical drive for its file system can stall for a long time.
        const bool worth_asking = type == DRIVE_REMOVABLE || type == DRIVE_FIXED;
        if (worth_asking && GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags,
                                                  fs_name, MAX_PATH + 1)) {
            v.fs_name = fs_name;
            read_only = (flags & FILE_READ_ONLY_VOLUME) != 0;
        }
        v.option_words = option_words(type, read_only);
        volumes.push_back(std::move(v));
    }
    return volumes;
}

std::wstring volume_label(const std::wstring& root)
{
    QuietDriveErrors quiet;
    std::vector<wchar_t> label(1024, L'\0');
    GetVolumeInformationW(root.c_str(), label.data(), DWORD(label.size()), nullptr, nullptr,
                          nullptr, nullptr, 0);
    label.back() = L'\0';
    return std::wstring(label.data());
}

namespace {

// The program a command line names by a bare name (netsh, cmd.exe) is taken from the system
// folder only. Left to CreateProcessW, the search would try the program's own folder and the
// current folder first, where a planted netsh.exe would run with our administrator rights.
// Returns no value for a command line that names its program by a path (or in quotes), which
// is then started as written, and an empty text when the system folder cannot be read.
std::optional<std::wstring> system_program(const std::wstring& command_line)
{
    std::wstring name = command_line.substr(0, command_line.find_first_of(L" \t"));
    if (name.empty() || name.find_first_of(L"\\/:\"") != std::wstring::npos)
        return std::nullopt;
    if (name.find(L'.') == std::wstring::npos)
        name += L".exe";
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH)
        return std::wstring();
    return std::wstring(folder, n) + L"\\" + name;
}

} // namespace

std::optional<unsigned long> run_hidden(const std::wstring& command_line, std::wstring* error)
{
    const std::optional<std::wstring> application = system_program(command_line);
    if (application && application->empty()) {
        fill(error, L"GetSystemDirectoryW", GetLastError());
        return std::nullopt;
    }

    // The child's standard handles go to NUL, and it inherits those alone: nothing else of
    // ours (pipes of other children, files) must stay open in it.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!nul.valid()) {
        fill(error, L"NUL", GetLastError());
        return std::nullopt;
    }

    SIZE_T attribute_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
    std::vector<unsigned char> attribute_memory(attribute_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_memory.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size)) {
        fill(error, L"InitializeProcThreadAttributeList", GetLastError());
        return std::nullopt;
    }
    HANDLE inherited[] = {nul.get()};
    const bool listed =
        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                  sizeof(inherited), nullptr, nullptr) != FALSE;
    if (!listed) {
        const DWORD code = GetLastError();
        DeleteProcThreadAttributeList(attributes);
        fill(error, L"UpdateProcThreadAttribute", code);
        return std::nullopt;
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = nul.get();
    startup.StartupInfo.hStdOutput = nul.get();
    startup.StartupInfo.hStdError = nul.get();
    startup.lpAttributeList = attributes;

    // CreateProcessW may write into the command line, so it gets a copy of its own.
    std::vector<wchar_t> line(command_line.begin(), command_line.end());
    line.push_back(L'\0');
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(application ? application->c_str() : nullptr, line.data(), nullptr,
                       nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                       nullptr, nullptr, &startup.StartupInfo, &process);
    const DWORD start_error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (!started) {
        fill(error, L"CreateProcessW", start_error);
        return std::nullopt;
    }
    Handle process_handle(process.hProcess);
    Handle thread_handle(process.hThread);

    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0) {
        fill(error, L"WaitForSingleObject", GetLastError());
        return std::nullopt;
    }
    DWORD status = 0;
    if (!GetExitCodeProcess(process.hProcess, &status)) {
        fill(error, L"GetExitCodeProcess", GetLastError());
        return std::nullopt;
    }
    return status;
}

void notify_folder_updated(const std::wstring& folder)
{
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW, folder.c_str(), nullptr);
}

void terminate_process(unsigned status)
{
    TerminateProcess(GetCurrentProcess(), status);
    ExitProcess(status); // not reached; TerminateProcess on the own process does not return
}

} // namespace velmora::win32
