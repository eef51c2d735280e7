#include "platform/windows/windows_platform.h"

#include "platform/windows/win32_calls.h"

#include <QDesktopServices>
#include <QDir>

namespace velmora {

bool WindowsPlatform::is_admin() const
{
    return win32::is_user_an_admin();
}

Resultado<int> WindowsPlatform::run_hidden(const QString& command_line)
{
    std::wstring why;
    const std::optional<unsigned long> status =
        win32::run_hidden(command_line.toStdWString(), &why);
    if (!status)
        return Fallo(QString::fromStdWString(why));
    // Statuses such as 0xC0000005 come back negative, which keeps them distinct from 0.
    return static_cast<int>(*status);
}

QString WindowsPlatform::executable_path() const
{
    return QString::fromStdWString(win32::own_executable_path());
}

Resultado<QList<MountedVolume>> WindowsPlatform::mounted_volumes() const
{
    std::wstring why;
    const std::optional<std::vector<win32::Volume>> volumes = win32::list_volumes(&why);
    if (!volumes)
        return Fallo(QString::fromStdWString(why));
    QList<MountedVolume> result;
    result.reserve(qsizetype(volumes->size()));
    for (const win32::Volume& v : *volumes) {
        result.append(MountedVolume{
            QString::fromStdWString(v.device), QString::fromStdWString(v.root),
            QString::fromStdWString(v.fs_name), QString::fromStdWString(v.option_words)});
    }
    return result;
}

QString WindowsPlatform::volume_label(const QString& root_path) const
{
    return QString::fromStdWString(win32::volume_label(root_path.toStdWString()));
}

Resultado<> WindowsPlatform::refresh_folder(const QString& folder)
{
    // SHChangeNotify reports nothing back; the notification is all there is to do.
    win32::notify_folder_updated(QDir::toNativeSeparators(folder).toStdWString());
    return {};
}

bool WindowsPlatform::open_url(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

void WindowsPlatform::end_process(int status)
{
    win32::terminate_process(static_cast<unsigned>(status));
}

std::unique_ptr<Platform> make_native_platform()
{
    return std::make_unique<WindowsPlatform>();
}

} // namespace velmora
