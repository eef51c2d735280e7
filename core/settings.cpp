#include "core/settings.h"

#include <QDir>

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

QString hdl_exe_path(const Settings& settings)
{
    return resource_path(settings, QStringLiteral("hdl_tools/HDL.EXE"));
}

} // namespace velmora
