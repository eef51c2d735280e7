// Reading the folders: whole, or one entry at a time as changes are told; and opening a
// picture again to send it. Always one name at a time from an open folder, never through a
// link.
#include "tools/catalogue_server/catalogue.h"

#include "tools/catalogue_server/index_records.h"

#include <QFile>
#include <QWriteLocker>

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

int Index::open_folder(quint32 id) const
{
    const Folder& f = folders_[id];
    QList<QByteArray> names;
    for (qint32 at = qint32(id); folders_[quint32(at)].parent >= 0;
         at = folders_[quint32(at)].parent)
        names.prepend(folders_[quint32(at)].name);
    int fd = ::openat(root_fds_[size_t(f.root)], ".", FOLDER_FLAGS);
    for (const QByteArray& name : names) {
        if (fd < 0)
            return -1;
        const int next = ::openat(fd, name.constData(), FOLDER_FLAGS);
        ::close(fd);
        fd = next;
    }
    struct stat st = {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || quint64(st.st_dev) != f.device ||
                    quint64(st.st_ino) != f.inode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

Index::Found Index::look_at(const Folder& folder, const QString& folder_name, int fd,
                            const QByteArray& raw, unsigned char type, quint64 listed_inode,
                            int* listing_agrees) const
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
    // The listing's own inode numbers spare a look at each file, once one look showed that
    // they are the files' own here (some file systems, overlays among them, number
    // differently).
    if (!stated && listed_inode != 0 && listing_agrees && *listing_agrees == 1) {
        found.kind = Found::Picture;
        found.device = folder.device;
        found.inode = listed_inode;
        return found;
    }
    if (!stated && !stat_it())
        return Found();
    if (!S_ISREG(st.st_mode))
        return found;
    if (listing_agrees && *listing_agrees < 0)
        *listing_agrees = quint64(st.st_ino) == listed_inode && quint64(st.st_dev) == folder.device;
    found.kind = Found::Picture;
    found.device = quint64(st.st_dev);
    found.inode = quint64(st.st_ino);
    return found;
}

void Index::sync_folder(quint32 id, int fd, bool whole_tree, Batch& batch)
{
    // A directory stream of its own over the same folder: reading it moves no offset that
    // another reader depends on.
    const int listing_fd = ::openat(fd, ".", FOLDER_FLAGS);
    DIR* dir = listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr;
    if (!dir) {
        if (listing_fd >= 0)
            ::close(listing_fd);
        return;
    }
    std::vector<std::pair<QByteArray, Found>> entries;
    int listing_agrees = -1;
    const QString folder_name = QFile::decodeName(folders_[id].name);
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray raw(entry->d_name);
        if (raw == "." || raw == "..")
            continue;
        entries.emplace_back(raw, look_at(folders_[id], folder_name, fd, raw, entry->d_type,
                                          quint64(entry->d_ino), &listing_agrees));
    }
    ::closedir(dir);

    QList<QByteArray> new_folders;
    QList<std::pair<QByteArray, quint32>> known_folders;
    {
        QWriteLocker write(&lock_);
        QSet<QByteArray> listed;
        listed.reserve(qsizetype(entries.size()));
        for (const auto& [name, found] : entries) {
            if (found.kind != Found::Nothing)
                listed.insert(name);
        }
        const Folder& f = folders_[id];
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
            const auto sub = folders_[id].subfolders.constFind(name);
            if (sub == folders_[id].subfolders.cend())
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
            quint64(st.st_dev) == folders_[sub].device &&
            quint64(st.st_ino) == folders_[sub].inode) {
            sync_folder(sub, sub_fd, true, batch);
        } else {
            // Another folder under the old name: read as new.
            {
                QWriteLocker write(&lock_);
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
    for (qint32 at = qint32(id); at >= 0; at = folders_[quint32(at)].parent)
        ++depth;
    for (const QByteArray& name : names) {
        if (depth > MOST_DEPTH)
            return;
        // Never through a link: one that stands here now is not entered.
        const int sub_fd = ::openat(fd, name.constData(), FOLDER_FLAGS);
        if (sub_fd < 0)
            continue;
        struct stat st = {};
        bool loop = ::fstat(sub_fd, &st) != 0;
        // A folder mounted inside itself would be read forever.
        for (qint32 at = qint32(id); !loop && at >= 0; at = folders_[quint32(at)].parent) {
            loop = folders_[quint32(at)].device == quint64(st.st_dev) &&
                   folders_[quint32(at)].inode == quint64(st.st_ino);
        }
        if (!loop) {
            const quint32 sub = add_folder(qint32(id), folders_[id].root, name, sub_fd);
            sync_folder(sub, sub_fd, false, batch);
        }
        ::close(sub_fd);
    }
}

void Index::sync_name(quint32 id, int fd, const QByteArray& name, Batch& batch)
{
    const Found found =
        look_at(folders_[id], QFile::decodeName(folders_[id].name), fd, name, DT_UNKNOWN);
    bool enter = false;
    {
        QWriteLocker write(&lock_);
        const auto sub = folders_[id].subfolders.constFind(name);
        if (found.kind == Found::Directory && sub != folders_[id].subfolders.cend()) {
            // The same folder, or another one moved in under its name?
            const int sub_fd = ::openat(fd, name.constData(), FOLDER_FLAGS);
            struct stat st = {};
            const bool same = sub_fd >= 0 && ::fstat(sub_fd, &st) == 0 &&
                              quint64(st.st_dev) == folders_[*sub].device &&
                              quint64(st.st_ino) == folders_[*sub].inode;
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

void Index::reread()
{
    Batch batch;
    for (size_t r = 0; r < root_fds_.size(); ++r) {
        if (root_fds_[r] < 0)
            continue;
        qint32 id = -1;
        for (size_t f = 0; f < folders_.size() && id < 0; ++f) {
            if (folders_[f].alive && folders_[f].parent < 0 && folders_[f].root == int(r))
                id = qint32(f);
        }
        if (id < 0)
            id = qint32(add_folder(-1, int(r), QByteArray(), root_fds_[r]));
        sync_folder(quint32(id), root_fds_[r], true, batch);
    }
    finish(batch);
}

void Index::apply(const QList<Change>& changes)
{
    Batch batch;
    for (const Change& change : changes) {
        if (change.folder >= folders_.size() || !folders_[change.folder].alive)
            continue; // gone with its parent meanwhile
        // Opened afresh for each change: an earlier one may have dropped the folder and given
        // its number to another.
        const int fd = open_folder(change.folder);
        if (fd < 0)
            continue; // moved or replaced: its parent's change says so
        if (change.name.isEmpty())
            sync_folder(change.folder, fd, false, batch);
        else
            sync_name(change.folder, fd, change.name, batch);
        ::close(fd);
    }
    finish(batch);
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
    if (picture.root < 0 || size_t(picture.root) >= root_fds_.size() || picture.path.isEmpty())
        return -1;
    int folder = ::openat(root_fds_[size_t(picture.root)], ".", FOLDER_FLAGS);
    int error = errno;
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
    if (quint64(st->st_dev) != picture.device || quint64(st->st_ino) != picture.inode) {
        *failure = OpenFailure::Replaced;
        ::close(fd);
        return -1;
    }
    *failure = OpenFailure::None;
    return fd;
}

} // namespace velmora::catalogue
