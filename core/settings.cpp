#include "core/settings.h"

#include <QDir>
#include <QFileInfo>

namespace velmora {

Settings Settings::production(const QString& resource_folder)
{
    Settings s;
    s.resource_folder = resource_folder;
    s.api_base = QStringLiteral(VELMORA_API_BASE);
    s.enlace_youtube = QStringLiteral(VELMORA_LINK_VIDEO);
    s.enlace_facebook = QStringLiteral(VELMORA_LINK_SOCIAL);
    s.enlace_web = QStringLiteral(VELMORA_LINK_WEB);
    return s;
}

QString resource_path(const Settings& settings, const QString& relativo)
{
    const QString base =
        settings.resource_folder.isEmpty() ? QDir::currentPath() : settings.resource_folder;
    return QDir::toNativeSeparators(QDir(base).absoluteFilePath(relativo));
}

QString nombre_herramienta_hdl()
{
#ifdef Q_OS_WIN
    return QStringLiteral("HDL.EXE");
#else
    return QStringLiteral("hdl_dump");
#endif
}

QString hdl_exe_path(const Settings& settings)
{
    // Elsewhere than Windows the tool's own build is called hdl_dump; a HDL.EXE put there (a
    // stand-in, or a user who followed the Windows instructions) still serves.
    const QString propia =
        resource_path(settings, QStringLiteral("hdl_tools/") + nombre_herramienta_hdl());
    const QString windows = resource_path(settings, QStringLiteral("hdl_tools/HDL.EXE"));
    if (propia == windows || QFileInfo(propia).isFile() || !QFileInfo(windows).isFile())
        return propia;
    return windows;
}

} // namespace velmora
