// Reading the folders: whole, or one entry at a time as changes are told; and opening a
// picture again to send it. Always one name at a time from an open folder, never through a
// link.
#include "tools/catalogue_server/catalogue.h"

#include "tools/catalogue_server/index_records.h"

#include <QDir>
#include <QFile>
#include <QReadLocker>
#include <QWriteLocker>

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::catalogue {

namespace {

// Deeper than any collection goes; a tree deeper still is a trap, not art.
constexpr int MOST_DEPTH = 48;

} // namespace

int Index::open_folder(quint32 id, int* error) const
{
    *error = 0;
    const Folder& f = m_folders[id];
    QList<QByteArray> names;
    for (qint32 at = qint32(id); m_folders[quint32(at)].parent >= 0;
         at = m_folders[quint32(at)].parent)
        names.prepend(m_folders[quint32(at)].name);
    int fd = ::openat(m_root_fds[size_t(f.root)], ".", FOLDER_FLAGS);
    for (const QByteArray& name : names) {
        if (fd < 0)
            break;
        const int next = ::openat(fd, name.constData(), FOLDER_FLAGS);
        const int opened = errno;
        ::close(fd);
        fd = next;
        errno = opened;
    }
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || quint64(st.st_dev) != f.device || quint64(st.st_ino) != f.inode) {
        ::close(fd);
        return -1;
    }
    return fd;
}

Index::Found Index::look_at(const QString& folder_name, int fd, const QByteArray& raw,
                            unsigned char type) const
{
    Found found;
    if (raw.startsWith('.'))
        return found;
    struct stat st = {};
    bool stated = false;
    const auto stat_it = [&] {
        stated = ::fstatat(fd, raw.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        return stated;
    };
    if (type == DT_UNKNOWN) {
        if (!stat_it())
            return found;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
        found.kind = Found::Directory;
        return found;
    }
    found.kind = Found::Skipped;
    if (type != DT_REG)
        return found; // links, pipes, devices: never served
    bool ascii = true;
    for (const char c : raw)
        ascii = ascii && uchar(c) < 0x80;
    const QString name = ascii ? QString::fromLatin1(raw) : QFile::decodeName(raw);
    // A name that does not survive the trip to text and back could not be opened again.
    if (!ascii && QFile::encodeName(name) != raw)
        return found;
    std::optional<NamedFile> named = name_file(name, folder_name);
    if (!named)
        return found;
    found.named = std::move(*named);
    // Each picture is looked at: its size and time are part of its version.
    if (!stated && !stat_it())
        return Found();
    if (!S_ISREG(st.st_mode))
        return found;
    found.kind = Found::Picture;
    found.version = version_of(st);
    return found;
}

void Index::sync_folder(quint32 id, int fd, bool whole_tree, Batch& batch)
{
    // A folder that went unwatched (the watches ran out) is watched when read whole again.
    if (whole_tree && m_folders[id].watch < 0 && m_watch) {
        const int watch = m_watch(fd, m_folders[id].parent < 0);
        if (watch >= 0) {
            QWriteLocker write(&m_lock);
            m_folders[id].watch = watch;
            m_folders_of_watch[watch].append(id);
        }
    }
    // A directory stream of its own over the same folder: reading it moves no offset that
    // another reader depends on.
    const int listing_fd = ::openat(fd, ".", FOLDER_FLAGS);
    const int error = errno;
    DIR* dir = listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr;
    if (!dir) {
        if (listing_fd >= 0)
            ::close(listing_fd);
        // Read again once the process has descriptors or memory to spare.
        if (is_exhaustion(listing_fd >= 0 ? ENOMEM : error))
            batch.retry << Change{id, {}};
        return;
    }
    std::vector<std::pair<QByteArray, Found>> entries;
    const QString folder_name = QFile::decodeName(m_folders[id].name);
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray raw(entry->d_name);
        if (raw == "." || raw == "..")
            continue;
        entries.emplace_back(raw, look_at(folder_name, fd, raw, entry->d_type));
    }
    ::closedir(dir);

    QList<QByteArray> new_folders;
    QList<std::pair<QByteArray, quint32>> known_folders;
    {
        QWriteLocker write(&m_lock);
        QSet<QByteArray> listed;
        listed.reserve(qsizetype(entries.size()));
        for (const auto& [name, found] : entries) {
            if (found.kind != Found::Nothing)
                listed.insert(name);
        }
        const Folder& f = m_folders[id];
        QList<QByteArray> gone;
        for (const QByteArray& name : f.files) {
            if (!listed.contains(name))
                gone << name;
        }
        for (auto it = f.subfolders.cbegin(); it != f.subfolders.cend(); ++it) {
            if (!listed.contains(it.key()))
                gone << it.key();
        }
        for (const QByteArray& name : f.skipped) {
            if (!listed.contains(name))
                gone << name;
        }
        for (const QByteArray& name : gone)
            apply_entry(id, name, Found(), batch);
        for (const auto& [name, found] : entries) {
            if (found.kind == Found::Nothing)
                continue;
            apply_entry(id, name, found, batch);
            if (found.kind != Found::Directory)
                continue;
            const auto sub = m_folders[id].subfolders.constFind(name);
            if (sub == m_folders[id].subfolders.cend())
                new_folders << name;
            else if (whole_tree)
                known_folders << std::pair(name, *sub);
        }
    }
    enter_new_folders(id, fd, new_folders, batch);
    for (const auto& [name, sub] : known_folders) {
        const int sub_fd = ::openat(fd, name.constData(), FOLDER_FLAGS);
        struct stat st = {};
        if (sub_fd >= 0 && ::fstat(sub_fd, &st) == 0 &&
            quint64(st.st_dev) == m_folders[sub].device &&
            quint64(st.st_ino) == m_folders[sub].inode) {
            sync_folder(sub, sub_fd, true, batch);
        } else {
            // Another folder under the old name: read as new.
            {
                QWriteLocker write(&m_lock);
                apply_entry(id, name, Found(), batch);
            }
            enter_new_folders(id, fd, {name}, batch);
        }
        if (sub_fd >= 0)
            ::close(sub_fd);
    }
}

void Index::enter_new_folders(quint32 id, int fd, const QList<QByteArray>& names, Batch& batch)
{
    int depth = 0;
    for (qint32 at = qint32(id); at >= 0; at = m_folders[quint32(at)].parent)
        ++depth;
    for (const QByteArray& name : names) {
        if (depth > MOST_DEPTH)
            return;
        // Never through a link: one that stands here now is not entered.
        const int sub_fd = ::openat(fd, name.constData(), FOLDER_FLAGS);
        if (sub_fd < 0) {
            if (is_exhaustion(errno))
                batch.retry << Change{id, name};
            continue;
        }
        struct stat st = {};
        bool loop = ::fstat(sub_fd, &st) != 0;
        // A folder mounted inside itself would be read forever.
        for (qint32 at = qint32(id); !loop && at >= 0; at = m_folders[quint32(at)].parent) {
            loop = m_folders[quint32(at)].device == quint64(st.st_dev) &&
                   m_folders[quint32(at)].inode == quint64(st.st_ino);
        }
        if (!loop) {
            const quint32 sub = add_folder(qint32(id), m_folders[id].root, name, sub_fd);
            sync_folder(sub, sub_fd, false, batch);
        }
        ::close(sub_fd);
    }
}

void Index::sync_name(quint32 id, int fd, const QByteArray& name, Batch& batch)
{
    const Found found = look_at(QFile::decodeName(m_folders[id].name), fd, name, DT_UNKNOWN);
    bool enter = false;
    {
        QWriteLocker write(&m_lock);
        const auto sub = m_folders[id].subfolders.constFind(name);
        if (found.kind == Found::Directory && sub != m_folders[id].subfolders.cend()) {
            // The same folder, or another one moved in under its name?
            const int sub_fd = ::openat(fd, name.constData(), FOLDER_FLAGS);
            struct stat st = {};
            const bool same = sub_fd >= 0 && ::fstat(sub_fd, &st) == 0 &&
                              quint64(st.st_dev) == m_folders[*sub].device &&
                              quint64(st.st_ino) == m_folders[*sub].inode;
            if (sub_fd >= 0)
                ::close(sub_fd);
            if (same)
                return;
            apply_entry(id, name, Found(), batch);
        }
        apply_entry(id, name, found, batch);
        enter = found.kind == Found::Directory;
    }
    if (enter)
        enter_new_folders(id, fd, {name}, batch);
}

void Index::reopen(Batch& batch, Outcome& outcome)
{
    for (size_t r = 0; r < m_root_fds.size(); ++r) {
        const QString& given = m_given[qsizetype(r)];
        // A link given as the folder is followed now, once, to where it points now.
        const QString path = QDir(given).canonicalPath();
        const int fd = path.isEmpty() ? -1
                                      : ::open(QFile::encodeName(path).constData(),
                                               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int error = errno;
        if (fd < 0 && !path.isEmpty() && is_exhaustion(error)) {
            outcome.folder_missing = true; // looked at again soon
            continue;
        }
        struct stat st = {};
        if (fd >= 0 && ::fstat(fd, &st) != 0) {
            ::close(fd);
            continue;
        }
        const qint32 id = m_root_folder[r];
        if (fd >= 0 && id >= 0 && m_folders[quint32(id)].device == quint64(st.st_dev) &&
            m_folders[quint32(id)].inode == quint64(st.st_ino)) {
            ::close(fd); // the very folder read so far
            continue;
        }
        if (fd < 0 && m_root_missing[r]) {
            outcome.folder_missing = true; // still gone, as said
            continue;
        }
        // Another folder stands there, or none: what was read of the old one goes, and is
        // never served again.
        int old_fd = -1;
        {
            QWriteLocker write(&m_lock);
            if (id >= 0)
                drop_folder(quint32(id), batch);
            old_fd = m_root_fds[r];
            m_root_fds[r] = fd;
            if (fd >= 0)
                m_root_paths[qsizetype(r)] = path;
        }
        if (old_fd >= 0)
            ::close(old_fd);
        if (fd < 0) {
            m_root_missing[r] = true;
            outcome.folder_missing = true;
            outcome.notices << QStringLiteral("%1 is gone: nothing is served from it until it "
                                              "is back")
                                   .arg(given);
            continue;
        }
        const bool was_missing = m_root_missing[r];
        m_root_missing[r] = false;
        if (id >= 0 || was_missing)
            outcome.notices << QStringLiteral("%1 is another folder now%2: read anew")
                                   .arg(given, path == QDir::cleanPath(QDir(given).absolutePath())
                                                   ? QString()
                                                   : QStringLiteral(" (%1)").arg(path));
        const quint32 root = add_folder(-1, int(r), QByteArray(), fd);
        sync_folder(root, fd, true, batch);
    }
}

Index::Outcome Index::reopen()
{
    Batch batch;
    Outcome said;
    reopen(batch, said);
    Outcome outcome = finish(batch);
    outcome.notices = said.notices;
    outcome.folder_missing = said.folder_missing;
    return outcome;
}

Index::Outcome Index::reread()
{
    Batch batch;
    Outcome said;
    // The first read opens nothing again: the folders were just opened.
    if (!m_read_once) {
        m_read_once = true;
        for (size_t r = 0; r < m_root_fds.size(); ++r) {
            if (m_root_fds[r] >= 0)
                sync_folder(add_folder(-1, int(r), QByteArray(), m_root_fds[r]), m_root_fds[r],
                            true, batch);
        }
    } else {
        const std::vector<qint32> before = m_root_folder;
        reopen(batch, said);
        for (size_t r = 0; r < m_root_fds.size(); ++r) {
            // Read anew by the reopening already, or gone.
            if (m_root_fds[r] < 0 || m_root_folder[r] < 0 || m_root_folder[r] != before[r])
                continue;
            sync_folder(quint32(m_root_folder[r]), m_root_fds[r], true, batch);
        }
    }
    Outcome outcome = finish(batch);
    outcome.notices = said.notices;
    outcome.folder_missing = said.folder_missing;
    return outcome;
}

Index::Outcome Index::apply(const QList<Change>& changes)
{
    Batch batch;
    for (const Change& change : changes) {
        if (change.folder >= m_folders.size() || !m_folders[change.folder].alive)
            continue; // gone with its parent meanwhile
        // Opened afresh for each change: an earlier one may have dropped the folder and given
        // its number to another.
        int error = 0;
        const int fd = open_folder(change.folder, &error);
        if (fd < 0) {
            // Short of descriptors or memory: tried again. Else moved or replaced: its
            // parent's change says so.
            if (is_exhaustion(error))
                batch.retry << change;
            continue;
        }
        if (change.name.isEmpty())
            sync_folder(change.folder, fd, false, batch);
        else
            sync_name(change.folder, fd, change.name, batch);
        ::close(fd);
    }
    return finish(batch);
}

namespace {

// A failure that says nothing of the file, only of what the process or the system has left.
Index::OpenFailure failure_of(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS
               ? Index::OpenFailure::Exhausted
               : Index::OpenFailure::Gone;
}

} // namespace

int Index::open_picture(const Picture& picture, struct stat* st, OpenFailure* failure) const
{
    *failure = OpenFailure::Gone;
    if (picture.root < 0 || size_t(picture.root) >= m_root_fds.size() || picture.path.isEmpty())
        return -1;
    int folder = -1;
    int error = 0;
    {
        // A folder given may be opened again meanwhile, and its old descriptor closed.
        QReadLocker read(&m_lock);
        folder = ::openat(m_root_fds[size_t(picture.root)], ".", FOLDER_FLAGS);
        error = errno;
    }
    for (qsizetype i = 0; i + 1 < picture.path.size() && folder >= 0; ++i) {
        const int next = ::openat(folder, picture.path[i].constData(), FOLDER_FLAGS);
        error = errno;
        ::close(folder);
        folder = next;
    }
    if (folder < 0) {
        *failure = failure_of(error);
        return -1;
    }
    // Without blocking, should the name have become a pipe.
    const int fd = ::openat(folder, picture.path.constLast().constData(),
                            O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    error = errno;
    ::close(folder);
    if (fd < 0) {
        *failure = failure_of(error);
        return -1;
    }
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        return -1;
    }
    if (version_of(*st) != picture.version) {
        *failure = OpenFailure::Replaced;
        ::close(fd);
        return -1;
    }
    *failure = OpenFailure::None;
    return fd;
}

} // namespace velmora::catalogue
