#pragma once

#include "tools/catalogue_server/folder_change.h"
#include "tools/catalogue_server/naming.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QReadWriteLock>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <vector>

struct stat;

namespace velmora::catalogue {

// One served picture, as the picture route needs it.
struct Picture
{
    QString name; // the served name: <CODE>_<CATEGORY>[_<NN>].<ext>
    QByteArray content_type;
    int root = 0;           // which of the folders given
    QList<QByteArray> path; // from that folder: the folders on the way, then the file's name
    quint32 folder = 0;     // the folder that holds it, to have it read again
    // Which file the path held when indexed, and as it was then (version_of): a picture is
    // served only while it still is, and its URL carries this.
    quint64 version = 0;
};

// The version of a file in picture URLs: of its device, inode, size and modification time, so
// that another file under the name, or the same one written again, has another.
quint64 version_of(const struct stat& st);

// A version as it appears in a URL's path: VERSION_LENGTH lower-case hexadecimal digits.
constexpr qsizetype VERSION_LENGTH = 16;
QByteArray version_text(quint64 version);

// The pictures of one code, in the order the answer lists them, and when that list last
// changed (what it is, or which file stands behind one of its names).
struct Listing
{
    // "<version>/<served name>", UTF-8, one a line; empty when there is none
    QByteArray names;
    QDateTime changed; // to the second, never after the moment it is asked
    // Whether a client that holds `changed` as its date may hold an older list: the list
    // changed again within that second, or was first read in it (it may have changed while
    // the server was down).
    bool date_is_ambiguous = false;
};

// What the index holds, for the start-up summary and the lines after each change.
struct Counts
{
    qint64 pictures = 0;
    qint64 games = 0;
    std::array<qint64, RULE_COUNT> by_rule = {};
    qint64 skipped = 0;    // files under the folders that name no game by any rule
    qint64 duplicates = 0; // files whose served name another file already holds
    qint64 folders = 0;
};

namespace records {
struct Folder;
struct Candidate;
struct CodeEntry;
struct Found;
struct Batch;
} // namespace records

// The pictures under the folders given, at any depth, by code. Each folder given is opened by
// its path (a link given as the folder is followed then) and everything under it is reached
// from that descriptor one name at a time, never through a link: a folder or file that is (or
// becomes) a link is left out. The folders given are opened again by their paths when asked
// (reopen, and every whole re-read): one that is another folder by now (swapped by rename,
// deleted and made again, a link given that points elsewhere) is read anew. Kept up to date by
// the changes it is told of, each re-reading only what it names. Safe to read from the
// answering threads while the main thread applies changes.
class Index
{
public:
    explicit Index(const QStringList& folders);
    ~Index();
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;

    // Were all the folders given opened? Each one that was not is named by unopened().
    bool is_open() const { return m_unopened.isEmpty(); }
    QStringList unopened() const { return m_unopened; }
    QStringList folders() const { return m_root_paths; }
    QStringList given() const { return m_given; }

    // Asked for each folder as it is first read (its descriptor, open; `given`: a folder given
    // itself) and when it goes: a watch on it, or -1. Set before the first read.
    void set_watch_hooks(std::function<int(int folder_fd, bool given)> watch,
                         std::function<void(int)> unwatch);

    // What a reading did beyond the index: lines for the log, and changes to be tried again
    // (the process was short of descriptors or memory for them).
    struct Outcome
    {
        QStringList notices;
        QList<Change> retry;
        bool folder_missing = false; // a folder given is not there now: to be looked for again
    };

    // Opens each folder given again by its path: one that is not the folder read so far is
    // read anew (or dropped while nothing is there).
    Outcome reopen();
    // The same, then reads every folder again, whole, and applies what differs (the first
    // read, SIGHUP, the periodic re-read when folders cannot all be watched).
    Outcome reread();
    // Re-reads only what these changes name.
    Outcome apply(const QList<Change>& changes);

    // The folders a watch stands for (one, unless folders given overlap).
    QList<quint32> folders_of_watch(int watch) const;

    // Gives what forgotten games and folders held back to the system (after a reading that
    // dropped some, once the changes rest).
    void give_back_memory();

    // The listing of a code in normal form; nothing for a code that never had a picture.
    std::optional<Listing> listing_of(const QString& code) const;
    // The picture served under exactly this name.
    std::optional<Picture> picture(const QString& name) const;
    // Why a picture could not be opened: it is gone, another file now stands there, or the
    // process ran out of descriptors or memory (the picture may well be there).
    enum class OpenFailure
    {
        None,
        Gone,
        Replaced,
        Exhausted
    };
    // Opens a picture for sending, by its path from its folder without following any link,
    // and only when it is still the very file indexed; else -1, and `failure` says why.
    int open_picture(const Picture& picture, struct stat* st, OpenFailure* failure) const;

    Counts counts() const;

private:
    // The records themselves are in index_records.h, read by the index's own files alone.
    using Folder = records::Folder;
    using Candidate = records::Candidate;
    using CodeEntry = records::CodeEntry;
    using Found = records::Found; // one entry of a folder as listed
    using Batch = records::Batch; // what one application of changes touched

    quint32 add_folder(qint32 parent, int root, const QByteArray& name, int fd);
    void drop_folder(quint32 id, Batch& batch);
    int open_folder(quint32 id, int* error) const;
    void sync_folder(quint32 id, int fd, bool whole_tree, Batch& batch);
    void reopen(Batch& batch, Outcome& outcome);
    void sync_name(quint32 id, int fd, const QByteArray& name, Batch& batch);
    Found look_at(const QString& folder_name, int fd, const QByteArray& name,
                  unsigned char type) const;
    void apply_entry(quint32 id, const QByteArray& name, const Found& found, Batch& batch);
    void remove_file(Folder& folder, const QByteArray& name, Batch& batch);
    void enter_new_folders(quint32 id, int fd, const QList<QByteArray>& names, Batch& batch);
    void resolve(const QString& code, CodeEntry& entry, qint64 now);
    Outcome finish(Batch& batch);
    QByteArray path_of(quint32 folder) const;
    std::optional<NamedFile> named(quint32 folder, const QByteArray& name) const;

    QStringList m_given;      // the folders as given
    QStringList m_root_paths; // as last opened, links followed
    QStringList m_unopened;
    std::vector<int> m_root_fds;       // changed under the write lock
    std::vector<qint32> m_root_folder; // each one's folder record, -1 while it has none
    std::vector<bool> m_root_missing;  // said to be gone, not back yet
    bool m_read_once = false;
    qsizetype m_forgotten_since_trim = 0; // games and folders forgotten since then
    std::function<int(int, bool)> m_watch;
    std::function<void(int)> m_unwatch;

    mutable QReadWriteLock m_lock;
    std::vector<Folder> m_folders;
    std::vector<quint32> m_free_folders;
    QHash<int, QList<quint32>> m_folders_of_watch;
    QHash<QString, CodeEntry> m_codes;
    Counts m_counts;
};

// Normalizes a typed code as the program does; empty when it cannot be a code at all.
QString normalize_code(const QString& typed);

// Does a normalized code have the shape of a disc's code (four letters, three digits, two)?
bool has_code_shape(const QString& code);

// The ETag of a file from its size and modification time.
QByteArray etag_of(qint64 size, const QDateTime& modified);

// A file's modification time, to the millisecond.
QDateTime modified_of(const struct stat& st);

} // namespace velmora::catalogue
