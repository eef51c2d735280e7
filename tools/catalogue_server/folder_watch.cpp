#include "tools/catalogue_server/folder_watch.h"

#include <QByteArray>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#endif

namespace velmora::catalogue {

FolderWatch::FolderWatch(Index& index, Options options, std::function<void(const QString&)> said,
                         std::function<void(qsizetype, qint64)> read)
    : index_(index), options_(options), said_(std::move(said)), read_(std::move(read))
{
    soon_.setSingleShot(true);
    connect(&soon_, &QTimer::timeout, this, [this] { run(); });
    connect(&periodic_, &QTimer::timeout, this, [this] { reread_all(); });
#ifdef Q_OS_LINUX
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ >= 0) {
        notifier_ = new QSocketNotifier(inotify_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { read_events(); });
    }
#endif
}

FolderWatch::~FolderWatch()
{
    delete notifier_;
    if (inotify_ >= 0)
        ::close(inotify_);
}

void FolderWatch::fall_back(const QString& why)
{
    if (falling_back_)
        return;
    falling_back_ = true;
    // Said once the server is up, after the start-up lines.
    const QString text = QStringLiteral("%1; reading the whole tree again every %2 s instead")
                             .arg(why)
                             .arg(options_.reread_seconds);
    QMetaObject::invokeMethod(
        this, [this, text] { said_(text); }, Qt::QueuedConnection);
    periodic_.start(options_.reread_seconds * 1000);
}

int FolderWatch::watch(int folder_fd)
{
    if (falling_back_)
        return -1;
#ifdef Q_OS_LINUX
    if (inotify_ < 0) {
        fall_back(QStringLiteral("folders cannot be watched (inotify: %1)")
                      .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return -1;
    }
    if (options_.watch_limit > 0 && watches_ >= options_.watch_limit) {
        fall_back(QStringLiteral("the limit of %1 folder watches (--watch-limit) is reached")
                      .arg(options_.watch_limit));
        return -1;
    }
    // The folder as opened, through its descriptor: the watch is on the very folder read,
    // whatever its path names by now.
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(folder_fd);
    const int watch = ::inotify_add_watch(inotify_, path.constData(),
                                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                              IN_ONLYDIR | IN_EXCL_UNLINK);
    if (watch < 0) {
        if (errno == ENOSPC)
            fall_back(
                QStringLiteral("the system's limit on folder watches is reached after %1 "
                               "folders (raise fs.inotify.max_user_watches to watch them all)")
                    .arg(watches_));
        else
            fall_back(QStringLiteral("a folder cannot be watched (%1)")
                          .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return -1;
    }
    ++watches_;
    return watch;
#else
    Q_UNUSED(folder_fd);
    fall_back(QStringLiteral("folders cannot be watched on this system"));
    return -1;
#endif
}

void FolderWatch::unwatch(int watch)
{
#ifdef Q_OS_LINUX
    if (inotify_ >= 0 && ::inotify_rm_watch(inotify_, watch) == 0)
        --watches_;
#else
    Q_UNUSED(watch);
#endif
}

void FolderWatch::read_events()
{
#ifdef Q_OS_LINUX
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Changes were lost: only the whole tree is sure to hold them.
                pending_all_ = true;
                continue;
            }
            if (event->len == 0)
                continue; // the folder itself: its parent's watch tells what became of it
            if (event->mask & IN_IGNORED)
                continue;
            const QByteArray name(event->name);
            for (const quint32 folder : index_.folders_of_watch(event->wd))
                pending_.insert(Change{folder, name});
        }
    }
    schedule();
#endif
}

void FolderWatch::schedule()
{
    if (pending_.isEmpty() && !pending_all_)
        return;
    if (!first_pending_.isValid())
        first_pending_.start();
    // Each change puts the re-read off a little, so that a copy of many files is read once;
    // never past the longest wait, so a folder that never rests is still read.
    const qint64 left = std::max<qint64>(0, options_.longest_wait_ms - first_pending_.elapsed());
    soon_.start(int(std::min<qint64>(options_.quiet_ms, left)));
}

void FolderWatch::recheck(quint32 folder, const QByteArray& name)
{
    QMetaObject::invokeMethod(this, [this, folder, name] {
        // Asked by every request that finds the file changed: a re-read already due is not
        // put off.
        pending_.insert(Change{folder, name});
        if (!soon_.isActive())
            schedule();
    });
}

void FolderWatch::reread_all()
{
    pending_all_ = true;
    soon_.start(0);
}

void FolderWatch::run()
{
    QElapsedTimer took;
    took.start();
    const bool all = pending_all_;
    const QList<Change> changes = pending_.values();
    pending_.clear();
    pending_all_ = false;
    first_pending_.invalidate();
    if (all)
        index_.reread();
    else
        index_.apply(changes);
    read_(all ? -1 : changes.size(), took.elapsed());
}

} // namespace velmora::catalogue
