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
    : m_index(index), m_options(options), m_said(std::move(said)), m_read(std::move(read))
{
    m_soon.setSingleShot(true);
    connect(&m_soon, &QTimer::timeout, this, [this] { run(); });
    connect(&m_periodic, &QTimer::timeout, this, [this] { reread_all(); });
    m_settled.setSingleShot(true);
    connect(&m_settled, &QTimer::timeout, this, [this] {
        if (m_users.capacity() > 2 * m_users.size() + 64)
            m_users.squeeze();
        m_index.give_back_memory();
    });
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        m_pending.unite(m_retrying);
        m_retrying.clear();
        m_pending_reopen = true;
        schedule();
    });
#ifdef Q_OS_LINUX
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify >= 0) {
        m_notifier = new QSocketNotifier(m_inotify, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { read_events(); });
    }
#endif
}

FolderWatch::~FolderWatch()
{
    delete m_notifier;
    if (m_inotify >= 0)
        ::close(m_inotify);
}

void FolderWatch::fall_back(const QString& why)
{
    m_falling_back = true;
    if (!m_periodic.isActive())
        m_periodic.start(m_options.reread_seconds * 1000);
    if (m_said_falling_back)
        return;
    m_said_falling_back = true;
    // Said once the server is up, after the start-up lines.
    const QString text = QStringLiteral("%1; reading the whole tree again every %2 s instead")
                             .arg(why)
                             .arg(m_options.reread_seconds);
    QMetaObject::invokeMethod(
        this, [this, text] { m_said(text); }, Qt::QueuedConnection);
}

int FolderWatch::add_watch(const QByteArray& path, quint32 mask)
{
#ifdef Q_OS_LINUX
    const int watch = ::inotify_add_watch(m_inotify, path.constData(), mask);
    if (watch < 0)
        return -1;
    // The same folder watched again gets the watch it has: one watch, one more user.
    if (!m_users.contains(watch) && m_options.watch_limit > 0 &&
        m_users.size() >= m_options.watch_limit) {
        ::inotify_rm_watch(m_inotify, watch);
        errno = 0;
        return -2;
    }
    ++m_users[watch];
    return watch;
#else
    Q_UNUSED(path);
    Q_UNUSED(mask);
    return -1;
#endif
}

int FolderWatch::watch(int folder_fd, bool given)
{
    if (m_falling_back)
        return -1;
#ifdef Q_OS_LINUX
    if (m_inotify < 0) {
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
                      .arg(m_options.watch_limit));
        return -1;
    }
    if (watch < 0) {
        if (errno == ENOSPC)
            fall_back(
                QStringLiteral("the system's limit on folder watches is reached after %1 "
                               "folders (raise fs.inotify.max_user_watches to watch them all)")
                    .arg(m_users.size()));
        else
            fall_back(QStringLiteral("a folder cannot be watched (%1)")
                          .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return -1;
    }
    if (given)
        m_given_watches.insert(watch);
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
    const auto it = m_users.find(watch);
    if (it == m_users.end() || --*it > 0)
        return;
    m_users.erase(it);
    m_given_watches.remove(watch);
    m_given_names.remove(watch);
    if (m_inotify >= 0)
        ::inotify_rm_watch(m_inotify, watch);
#else
    Q_UNUSED(watch);
#endif
}

void FolderWatch::watch_given_folders()
{
#ifdef Q_OS_LINUX
    if (m_inotify < 0)
        return;
    for (const QString& given : m_index.given()) {
        const QString absolute = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
        const QFileInfo info(absolute);
        const QByteArray name = QFile::encodeName(info.fileName());
        if (name.isEmpty() || name == "." || name == "..")
            continue; // "/" is held by nothing
        // Short of watches: the periodic re-read opens the folders given again too.
        const int watch = add_watch(QFile::encodeName(info.path()), HOLDER_EVENTS);
        if (watch < 0)
            continue;
        if (m_given_names.value(watch).contains(name))
            --m_users[watch]; // watched already: looked at again after a folder came back
        else
            m_given_names[watch].append(name);
    }
#endif
}

void FolderWatch::read_events()
{
#ifdef Q_OS_LINUX
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(m_inotify, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Changes were lost: only the whole tree is sure to hold them.
                m_pending_all = true;
                continue;
            }
            if (event->mask & IN_IGNORED) {
                // The system ended the watch (its folder is gone): no longer held, and a
                // folder given, or the one that held it, is looked for again.
                if (m_given_watches.contains(event->wd) || m_given_names.contains(event->wd))
                    m_pending_reopen = true;
                m_users.remove(event->wd);
                m_given_watches.remove(event->wd);
                m_given_names.remove(event->wd);
                continue;
            }
            if (event->len == 0) {
                // The folder itself: its parent's watch tells what became of it, unless it is
                // a folder given.
                if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) &&
                    m_given_watches.contains(event->wd))
                    m_pending_reopen = true;
                continue;
            }
            const QByteArray name(event->name);
            if (m_given_names.value(event->wd).contains(name))
                m_pending_reopen = true;
            for (const quint32 folder : m_index.folders_of_watch(event->wd))
                m_pending.insert(Change{folder, name});
        }
    }
    schedule();
#endif
}

void FolderWatch::schedule()
{
    if (m_pending.isEmpty() && !m_pending_all && !m_pending_reopen)
        return;
    if (!m_first_pending.isValid())
        m_first_pending.start();
    // Each change puts the re-read off a little, so that a copy of many files is read once;
    // never past the longest wait, so a folder that never rests is still read.
    const qint64 left = std::max<qint64>(0, m_options.longest_wait_ms - m_first_pending.elapsed());
    m_soon.start(int(std::min<qint64>(m_options.quiet_ms, left)));
}

void FolderWatch::recheck(quint32 folder, const QByteArray& name)
{
    QMetaObject::invokeMethod(this, [this, folder, name] {
        // Asked by every request that finds the file changed: a re-read already due is not
        // put off.
        m_pending.insert(Change{folder, name});
        if (!m_soon.isActive())
            schedule();
    });
}

void FolderWatch::reread_all()
{
    m_pending_all = true;
    m_soon.start(0);
}

void FolderWatch::take(const Index::Outcome& outcome)
{
    for (const QString& notice : outcome.notices)
        m_said(notice);
    for (const Change& change : outcome.retry)
        m_retrying.insert(change);
    if ((!m_retrying.isEmpty() || outcome.folder_missing) && !m_retry.isActive())
        m_retry.start(m_options.retry_ms);
}

void FolderWatch::run()
{
    QElapsedTimer took;
    took.start();
    const bool all = m_pending_all;
    const bool reopen = m_pending_reopen;
    const QList<Change> changes = m_pending.values();
    m_pending.clear();
    m_pending_all = false;
    m_pending_reopen = false;
    m_first_pending.invalidate();
    if (all) {
        // Each whole re-read tries to watch every folder again (folders removed since may have
        // made room).
        const bool was_falling_back = m_falling_back;
        m_falling_back = false;
        take(m_index.reread());
        if (was_falling_back && !m_falling_back) {
            m_periodic.stop();
            m_said_falling_back = false;
            m_said(QStringLiteral("every folder is watched again (%1 watches); the periodic "
                                  "re-read stops")
                       .arg(m_users.size()));
        }
    } else {
        if (reopen)
            take(m_index.reopen());
        take(m_index.apply(changes));
    }
    // The folder holding a folder given may have gone and come back with it.
    if (all || reopen)
        watch_given_folders();
    m_read(all ? -1 : changes.size(), took.elapsed());
    m_settled.start(m_options.longest_wait_ms);
}

} // namespace velmora::catalogue
