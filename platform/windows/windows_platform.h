#pragma once

#include "platform/platform.h"

namespace velmora {

// The real platform on Windows: the Win32 wrappers of win32_calls.h behind the Qt-facing seam.
class WindowsPlatform final : public Platform
{
public:
    bool is_admin() const override;
    bool has_firewall() const override { return true; }
    Resultado<int> run_hidden(const QString& command_line) override;
    QString executable_path() const override;
    Resultado<QList<MountedVolume>> mounted_volumes() const override;
    // The tool's query names the PlayStation 2 disks here.
    QStringList whole_disk_devices() const override { return {}; }
    QString volume_label(const QString& root_path) const override;
    Resultado<> refresh_folder(const QString& folder) override;
    bool open_url(const QUrl& url) override;
    [[noreturn]] void end_process(int status) override;
};

} // namespace velmora
