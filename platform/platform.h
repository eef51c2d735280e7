#pragma once

#include "core/resultado.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace velmora {

// One mounted volume as the operating system lists it.
struct MountedVolume
{
    QString device;
    QString mountpoint; // root path, such as E:\ or /media/usb
    QString fstype;     // as the system names it (FAT32, exFAT, NTFS, ...)
    QString opts;       // option words, such as "rw,removable" or "rw,fixed"

    friend bool operator==(const MountedVolume&, const MountedVolume&) = default;
};

// The operating-system seam. The real implementations live in windows/ and posix/; tests give
// their own. Every call returns; failures come back as values.
class Platform
{
public:
    virtual ~Platform() = default;

    // True when the process has the rights to read a raw disk. A failed check is false.
    virtual bool is_admin() const = 0;

    // True where per-program firewall rules exist and the program should make sure its own
    // outbound rule is there (Windows). Where this is false, nothing is run for the firewall.
    virtual bool has_firewall() const = 0;

    // Runs one exact command line without a shell and without a window, discarding its output,
    // and waits for it. Gives its exit status, or why it could not be started or waited for.
    virtual Resultado<int> run_hidden(const QString& command_line) = 0;

    // Full path of the program's own executable file.
    virtual QString executable_path() const = 0;

    // The mounted volumes in the system's order, or why the enumeration failed as a whole.
    virtual Resultado<QList<MountedVolume>> mounted_volumes() const = 0;

    // The device files of the system's whole disks (not their partitions) that hold a medium,
    // such as /dev/sdb, in a stable order. Empty where the hard-disk tool finds the disks itself
    // (Windows).
    virtual QStringList whole_disk_devices() const = 0;

    // The label of the volume whose root is given; empty when it has none or the call fails.
    virtual QString volume_label(const QString& root_path) const = 0;

    // Tells the desktop shell that a folder's contents changed. Fails only when the
    // notification could not be made at all.
    virtual Resultado<> refresh_folder(const QString& folder) = 0;

    // Opens a URL in the default web browser.
    virtual bool open_url(const QUrl& url) = 0;

    // Ends the process at once with the given status, without any clean-up.
    virtual void end_process(int status) = 0;
};

// The implementation for the system the program was built for.
std::unique_ptr<Platform> make_native_platform();

} // namespace velmora
