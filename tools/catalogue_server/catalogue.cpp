// The index's bookkeeping: the folders it holds, which of their files name which code, and
// what one reading touched. What each code answers is worked out in index_answers.cpp.
#include "tools/catalogue_server/catalogue.h"

#include "tools/catalogue_server/index_records.h"

#include <QDir>
#include <QFile>
#include <QWriteLocker>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::catalogue {

Index::Index(const QStringList& folders) : m_given(folders)
{
    for (const QString& given : folders) {
        const QString path = QDir(given).canonicalPath();
        const int fd = path.isEmpty() ? -1
                                      : ::open(QFile::encodeName(path).constData(),
                                               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            m_unopened << given;
        m_root_paths << (path.isEmpty() ? given : path);
        m_root_fds.push_back(fd);
        m_root_folder.push_back(-1);
        m_root_missing.push_back(false);
    }
}

Index::~Index()
{
    for (const int fd : m_root_fds) {
        if (fd >= 0)
            ::close(fd);
    }
}

void Index::set_watch_hooks(std::function<int(int, bool)> watch, std::function<void(int)> unwatch)
{
    m_watch = std::move(watch);
    m_unwatch = std::move(unwatch);
}

quint32 Index::add_folder(qint32 parent, int root, const QByteArray& name, int fd)
{
    struct stat st = {};
    ::fstat(fd, &st);
    // Watched before it is listed, so that nothing changed meanwhile goes unseen.
    const int watch = m_watch ? m_watch(fd, parent < 0) : -1;
    QWriteLocker write(&m_lock);
    quint32 id = 0;
    if (!m_free_folders.empty()) {
        id = m_free_folders.back();
        m_free_folders.pop_back();
    } else {
        id = quint32(m_folders.size());
        m_folders.emplace_back();
    }
    Folder& f = m_folders[id];
    f = Folder();
    f.alive = true;
    f.parent = parent;
    f.root = root;
    f.name = name;
    f.watch = watch;
    f.device = quint64(st.st_dev);
    f.inode = quint64(st.st_ino);
    if (parent >= 0)
        m_folders[quint32(parent)].subfolders.insert(name, id);
    else
        m_root_folder[size_t(root)] = qint32(id);
    if (watch >= 0)
        m_folders_of_watch[watch].append(id);
    ++m_counts.folders;
    return id;
}

// Under the write lock.
void Index::drop_folder(quint32 id, Batch& batch)
{
    Folder& f = m_folders[id];
    for (const quint32 sub : std::as_const(f.subfolders))
        drop_folder(sub, batch);
    const QList<QByteArray> files = m_folders[id].files.values();
    for (const QByteArray& name : files)
        remove_file(m_folders[id], name, batch);
    Folder& gone = m_folders[id];
    m_counts.skipped -= gone.skipped.size();
    if (gone.watch >= 0) {
        QList<quint32>& sharing = m_folders_of_watch[gone.watch];
        sharing.removeAll(id);
        if (sharing.isEmpty()) {
            m_folders_of_watch.remove(gone.watch);
            if (m_unwatch)
                m_unwatch(gone.watch);
        }
    }
    if (gone.parent < 0 && m_root_folder[size_t(gone.root)] == qint32(id))
        m_root_folder[size_t(gone.root)] = -1;
    gone = Folder();
    m_free_folders.push_back(id);
    --m_counts.folders;
    ++m_forgotten_since_trim;
}

std::optional<NamedFile> Index::named(quint32 folder, const QByteArray& name) const
{
    return name_file(QFile::decodeName(name), QFile::decodeName(m_folders[folder].name));
}

QByteArray Index::path_of(quint32 folder) const
{
    QList<QByteArray> names;
    for (qint32 at = qint32(folder); at >= 0 && m_folders[quint32(at)].parent >= 0;
         at = m_folders[quint32(at)].parent)
        names.prepend(m_folders[quint32(at)].name);
    return names.join('/');
}

// Under the write lock.
void Index::remove_file(Folder& folder, const QByteArray& name, Batch& batch)
{
    if (!folder.files.remove(name))
        return;
    const quint32 id = quint32(&folder - m_folders.data());
    // The rules depend on the names alone: what named a code when it came names it still.
    const QString code = named(id, name)->code;
    const auto it = m_codes.find(code);
    if (it == m_codes.end())
        return;
    std::erase_if(it->candidates,
                  [&](const Candidate& c) { return c.folder == id && c.name == name; });
    batch.codes.insert(code);
}

// Under the write lock. Brings the index's idea of one entry of a folder in line with what
// was found there.
void Index::apply_entry(quint32 id, const QByteArray& name, const Found& found, Batch& batch)
{
    Folder& f = m_folders[id];
    if (found.kind != Found::Directory) {
        const auto sub = f.subfolders.constFind(name);
        if (sub != f.subfolders.cend()) {
            const quint32 gone = *sub;
            m_folders[id].subfolders.remove(name);
            drop_folder(gone, batch);
        }
    }
    Folder& folder = m_folders[id];
    if (found.kind != Found::Skipped && folder.skipped.remove(name))
        --m_counts.skipped;
    if (found.kind == Found::Skipped && !folder.skipped.contains(name)) {
        folder.skipped.insert(name);
        ++m_counts.skipped;
    }
    const bool known = folder.files.contains(name);
    const auto before = known ? m_codes.constFind(found.named.code) : m_codes.cend();
    if (found.kind == Found::Picture && before != m_codes.cend()) {
        for (const Candidate& c : before->candidates) {
            if (c.folder == id && c.name == name && c.version == found.version)
                return; // the same file as before, as it was
        }
    }
    if (known)
        remove_file(folder, name, batch);
    if (found.kind != Found::Picture)
        return;
    CodeEntry& entry = m_codes[found.named.code];
    entry.candidates.push_back(Candidate{id, found.named.rule, name, found.version});
    folder.files.insert(name);
    batch.codes.insert(found.named.code);
}

Index::Outcome Index::finish(Batch& batch)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    qsizetype gone = 0;
    {
        QWriteLocker write(&m_lock);
        for (const QString& code : std::as_const(batch.codes)) {
            const auto it = m_codes.find(code);
            if (it == m_codes.end())
                continue;
            resolve(code, *it, now);
            // A game with no picture left is forgotten, its memory with it: asked for, it is
            // an unknown code again, with no date a client could hold.
            if (it->candidates.empty()) {
                m_codes.erase(it);
                ++gone;
            }
        }
    }
    m_forgotten_since_trim += gone;
    // A collection pulled down by much at once is given back as it goes, not only at the end.
    if (m_forgotten_since_trim >= 20000)
        give_back_memory();
    Outcome outcome;
    outcome.retry = std::move(batch.retry);
    return outcome;
}

void Index::give_back_memory()
{
    if (m_forgotten_since_trim == 0)
        return;
    m_forgotten_since_trim = 0;
    {
        // Tables that grew with what is gone keep their size until told otherwise.
        QWriteLocker write(&m_lock);
        const auto roomy = [](const auto& table) {
            return table.capacity() > 2 * table.size() + 64;
        };
        if (roomy(m_codes))
            m_codes.squeeze();
        if (roomy(m_folders_of_watch))
            m_folders_of_watch.squeeze();
        for (Folder& folder : m_folders) {
            if (!folder.alive)
                continue;
            if (roomy(folder.subfolders))
                folder.subfolders.squeeze();
            if (roomy(folder.files))
                folder.files.squeeze();
            if (roomy(folder.skipped))
                folder.skipped.squeeze();
        }
    }
#ifdef __GLIBC__
    // The allocator keeps what was freed for the process's next needs: after games or folders
    // are gone, that could be most of a collection for good.
    ::malloc_trim(0);
#endif
}

} // namespace velmora::catalogue
