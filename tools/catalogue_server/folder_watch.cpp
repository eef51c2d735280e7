#include "tools/catalogue_server/folder_watch.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#endif

namespace velmora::catalogue {

namespace {

#ifdef Q_OS_LINUX
// What a folder's watch tells: entries come and go, files written or touched (their version
// changes). IN_MASK_ADD: a folder watched twice (folders given that overlap, a folder moved
// within the tree) keeps everything asked of it.
constexpr quint32 FOLDER_EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                  IN_CLOSE_WRITE | IN_ATTRIB | IN_ONLYDIR | IN_EXCL_UNLINK |
                                  IN_MASK_ADD;
// A folder given also tells when it itself goes.
constexpr quint32 GIVEN_EVENTS = FOLDER_EVENTS | IN_DELETE_SELF | IN_MOVE_SELF;
// The folder that holds a folder given: its name made, removed, renamed or replaced.
constexpr quint32 HOLDER_EVENTS =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_MASK_ADD;
#endif

} // namespace

FolderWatch::FolderWatch(Index& index, Options options, std::function<void(const QString&)> said,
                         std::function<void(qsizetype, qint64)> read)
    : index_(index), options_(options), said_(std::move(said)), read_(std::move(read))
{
    soon_.setSingleShot(true);
    connect(&soon_, &QTimer::timeout, this, [this] { run(); });
    connect(&periodic_, &QTimer::timeout, this, [this] { reread_all(); });
    settled_.setSingleShot(true);
    connect(&settled_, &QTimer::timeout, this, [this] {
        if (users_.capacity() > 2 * users_.size() + 64)
            users_.squeeze();
        index_.give_back_memory();
    });
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, [this] {
        pending_.unite(retrying_);
        retrying_.clear();
        pending_reopen_ = true;
        schedule();
    });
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
    falling_back_ = true;
    if (!periodic_.isActive())
        periodic_.start(options_.reread_seconds * 1000);
    if (said_falling_back_)
        return;
    said_falling_back_ = true;
    // Said once the server is up, after the start-up lines.
    const QString text = QStringLiteral("%1; reading the whole tree again every %2 s instead")
                             .arg(why)
                             .arg(options_.reread_seconds);
    QMetaObject::invokeMethod(
        this, [this, text] { said_(text); }, Qt::QueuedConnection);
}

int FolderWatch::add_watch(const QByteArray& path, quint32 mask)
{
#ifdef Q_OS_LINUX
    const int watch = ::inotify_add_watch(inotify_, path.constData(), mask);
    if (watch < 0)
        return -1;
    // The same folder watched again gets the watch it has: one watch, one more user.
    if (!users_.contains(watch) && options_.watch_limit > 0 &&
        users_.size() >= options_.watch_limit) {
        ::inotify_rm_watch(inotify_, watch);
        errno = 0;
        return -2;
    }
    ++users_[watch];
    return watch;
#else
    Q_UNUSED(path);
    Q_UNUSED(mask);
    return -1;
#endif
}

int FolderWatch::watch(int folder_fd, bool given)
{
    if (falling_back_)
        return -1;
#ifdef Q_OS_LINUX
    if (inotify_ < 0) {
        fall_back(QStringLiteral("folders cannot be watched (inotify: %1)")
                      .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return -1;
    }
    // The folder as opened, through its descriptor: the watch is on the very folder read,
    // whatever its path names by now.
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(folder_fd);
    const int watch = add_watch(path, given ? GIVEN_EVENTS : FOLDER_EVENTS);
    if (watch == -2) {
        fall_back(QStringLiteral("the limit of %1 folder watches (--watch-limit) is reached")
                      .arg(options_.watch_limit));
        return -1;
    }
    if (watch < 0) {
        if (errno == ENOSPC)
            fall_back(
                QStringLiteral("the system's limit on folder watches is reached after %1 "
                               "folders (raise fs.inotify.max_user_watches to watch them all)")
                    .arg(users_.size()));
        else
            fall_back(QStringLiteral("a folder cannot be watched (%1)")
                          .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return -1;
    }
    if (given)
        given_watches_.insert(watch);
    return watch;
#else
    Q_UNUSED(folder_fd);
    Q_UNUSED(given);
    fall_back(QStringLiteral("folders cannot be watched on this system"));
    return -1;
#endif
}

void FolderWatch::unwatch(int watch)
{
#ifdef Q_OS_LINUX
    // A watch the system already ended (its folder deleted) is not held any more.
    const auto it = users_.find(watch);
    if (it == users_.end() || --*it > 0)
        return;
    users_.erase(it);
    given_watches_.remove(watch);
    given_names_.remove(watch);
    if (inotify_ >= 0)
        ::inotify_rm_watch(inotify_, watch);
#else
    Q_UNUSED(watch);
#endif
}

void FolderWatch::watch_given_folders()
{
#ifdef Q_OS_LINUX
    if (inotify_ < 0)
        return;
    for (const QString& given : index_.given()) {
        const QString absolute = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
        const QFileInfo info(absolute);
        const QByteArray name = QFile::encodeName(info.fileName());
        if (name.isEmpty() || name == "." || name == "..")
            continue; // "/" is held by nothing
        // Short of watches: the periodic re-read opens the folders given again too.
        const int watch = add_watch(QFile::encodeName(info.path()), HOLDER_EVENTS);
        if (watch < 0)
            continue;
        if (given_names_.value(watch).contains(name))
            --users_[watch]; // watched already: looked at again after a folder came back
        else
            given_names_[watch].append(name);
    }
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
            if (event->mask & IN_IGNORED) {
                // The system ended the watch (its folder is gone): no longer held, and a
                // folder given, or the one that held it, is looked for again.
                if (given_watches_.contains(event->wd) || given_names_.contains(event->wd))
                    pending_reopen_ = true;
                users_.remove(event->wd);
                given_watches_.remove(event->wd);
                given_names_.remove(event->wd);
                continue;
            }
            if (event->len == 0) {
                // The folder itself: its parent's watch tells what became of it, unless it is
                // a folder given.
                if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) &&
                    given_watches_.contains(event->wd))
                    pending_reopen_ = true;
                continue;
            }
            const QByteArray name(event->name);
            if (given_names_.value(event->wd).contains(name))
                pending_reopen_ = true;
            for (const quint32 folder : index_.folders_of_watch(event->wd))
                pending_.insert(Change{folder, name});
        }
    }
    schedule();
#endif
}

void FolderWatch::schedule()
{
    if (pending_.isEmpty() && !pending_all_ && !pending_reopen_)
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

void FolderWatch::take(const Index::Outcome& outcome)
{
    for (const QString& notice : outcome.notices)
        said_(notice);
    for (const Change& change : outcome.retry)
        retrying_.insert(change);
    if ((!retrying_.isEmpty() || outcome.folder_missing) && !retry_.isActive())
        retry_.start(options_.retry_ms);
}

void FolderWatch::run()
{
    QElapsedTimer took;
    took.start();
    const bool all = pending_all_;
    const bool reopen = pending_reopen_;
    const QList<Change> changes = pending_.values();
    pending_.clear();
    pending_all_ = false;
    pending_reopen_ = false;
    first_pending_.invalidate();
    if (all) {
        // Each whole re-read tries to watch every folder again (folders removed since may have
        // made room).
        const bool was_falling_back = falling_back_;
        falling_back_ = false;
        take(index_.reread());
        if (was_falling_back && !falling_back_) {
            periodic_.stop();
            said_falling_back_ = false;
            said_(QStringLiteral("every folder is watched again (%1 watches); the periodic "
                                 "re-read stops")
                      .arg(users_.size()));
        }
    } else {
        if (reopen)
            take(index_.reopen());
        take(index_.apply(changes));
    }
    // The folder holding a folder given may have gone and come back with it.
    if (all || reopen)
        watch_given_folders();
    read_(all ? -1 : changes.size(), took.elapsed());
    settled_.start(options_.longest_wait_ms);
}

} // namespace velmora::catalogue
