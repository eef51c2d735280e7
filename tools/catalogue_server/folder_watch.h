#pragma once

#include "tools/catalogue_server/catalogue.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>

class QSocketNotifier;

namespace velmora::catalogue {

// Keeps an Index up to date: a watch on every folder (Linux inotify) tells which entries
// changed, and only those are read again, a moment after the changes stop and never later
// than a second after the first of them, however busy the folder. Where folders cannot all be
// watched (the system's limit on watches, or no inotify), the whole tree is also read again
// every so often, and that is said once.
class FolderWatch : public QObject
{
public:
    struct Options
    {
        int watch_limit = 0;     // watches to take at most; 0: as many as the system allows
        int reread_seconds = 60; // period of the whole re-read when folders go unwatched
        int quiet_ms = 250;      // changes that come together are read together
        int longest_wait_ms = 1000;
    };

    // `said` receives the one-line notices; `read` is called after each re-read with the
    // number of changes taken and the time it took.
    FolderWatch(Index& index, Options options, std::function<void(const QString&)> said,
                std::function<void(qsizetype, qint64)> read);
    ~FolderWatch() override;

    // Hooks for the index (Index::set_watch_hooks).
    int watch(int folder_fd);
    void unwatch(int watch);

    // From any thread: an entry of a folder (or, with an empty name, all of it) should be read
    // again (a request found a picture replaced or gone before a watch said so).
    void recheck(quint32 folder, const QByteArray& name);
    // The whole tree, soon (SIGHUP).
    void reread_all();

    bool falling_back() const { return falling_back_; }

private:
    void read_events();
    void schedule();
    void run();
    void fall_back(const QString& why);

    Index& index_;
    Options options_;
    std::function<void(const QString&)> said_;
    std::function<void(qsizetype, qint64)> read_;
    int inotify_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    int watches_ = 0;
    bool falling_back_ = false;
    QTimer soon_;
    QTimer periodic_;
    QElapsedTimer first_pending_;
    QSet<Change> pending_;
    bool pending_all_ = false;
};

} // namespace velmora::catalogue
