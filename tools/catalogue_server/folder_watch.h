#pragma once

#include "tools/catalogue_server/catalogue.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>

class QSocketNotifier;

namespace velmora::catalogue {

// Keeps an Index up to date: a watch on every folder (Linux inotify) tells which entries
// changed, and only those are read again, a moment after the changes stop and never later
// than a second after the first of them, however busy the folder. The folders given are also
// watched from their parent folders, by name: one swapped by rename, deleted and made again,
// or a link given whose target changes, is opened again by its path and read anew. Where
// folders cannot all be watched (the system's limit on watches, or no inotify), the whole tree
// is also read again every so often, and that is said once; each such re-read tries to watch
// every folder again, and when it can, says so and stops.
class FolderWatch : public QObject
{
public:
    struct Options
    {
        int watch_limit = 0;     // watches to take at most; 0: as many as the system allows
        int reread_seconds = 60; // period of the whole re-read when folders go unwatched
        int quiet_ms = 250;      // changes that come together are read together
        int longest_wait_ms = 1000;
        int retry_ms = 1000; // a reading short of descriptors or memory, a folder given gone
    };

    // `said` receives the one-line notices; `read` is called after each re-read with the
    // number of changes taken and the time it took.
    FolderWatch(Index& index, Options options, std::function<void(const QString&)> said,
                std::function<void(qsizetype, qint64)> read);
    ~FolderWatch() override;

    // Hooks for the index (Index::set_watch_hooks).
    int watch(int folder_fd, bool given);
    void unwatch(int watch);

    // Watches the folders that hold the folders given, for their names: after the first read
    // (and again whenever the folders given are opened again).
    void watch_given_folders();
    // What a reading of the index left to do: notices to say, changes to try again.
    void take(const Index::Outcome& outcome);

    // From any thread: an entry of a folder (or, with an empty name, all of it) should be read
    // again (a request found a picture replaced or gone before a watch said so).
    void recheck(quint32 folder, const QByteArray& name);
    // The whole tree, soon (SIGHUP).
    void reread_all();

    bool falling_back() const { return m_falling_back; }
    // Watches held now (each folder's, shared when folders are one).
    int watches() const { return int(m_users.size()); }

private:
    void read_events();
    void schedule();
    void run();
    void fall_back(const QString& why);
    // One more user of an inotify watch; the count of watches held follows.
    int add_watch(const QByteArray& path, quint32 mask);

    Index& m_index;
    Options m_options;
    std::function<void(const QString&)> m_said;
    std::function<void(qsizetype, qint64)> m_read;
    int m_inotify = -1;
    QSocketNotifier* m_notifier = nullptr;
    QHash<int, int> m_users; // watch -> folder records (and given names) that use it
    QHash<int, QList<QByteArray>> m_given_names; // watch of a parent -> names of folders given
    QSet<int> m_given_watches;                   // watches on the folders given themselves
    bool m_falling_back = false;
    bool m_said_falling_back = false;
    QTimer m_soon;
    QTimer m_periodic;
    QTimer m_retry;
    QTimer m_settled; // the changes rest: what was dropped is given back
    QElapsedTimer m_first_pending;
    QSet<Change> m_pending;
    QSet<Change> m_retrying;
    bool m_pending_all = false;
    bool m_pending_reopen = false;
};

} // namespace velmora::catalogue
