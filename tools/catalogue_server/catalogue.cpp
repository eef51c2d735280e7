#include "tools/catalogue_server/catalogue.h"

#include "tools/catalogue_server/index_records.h"

#include "core/game_code.h"

#include <QDir>
#include <QFile>
#include <QReadLocker>
#include <QWriteLocker>

#include <algorithm>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::catalogue {

namespace {

bool less_by_name(const QString& a, const QString& b)
{
    const int upper = a.compare(b, Qt::CaseInsensitive);
    return upper != 0 ? upper < 0 : a < b;
}

} // namespace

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

// Under the write lock: which file serves which name, for one code.
void Index::resolve(const QString& code, CodeEntry& entry, qint64 now)
{
    // The first folder given wins, then the first path in byte order; covers by dashed serial
    // are numbered in that order too, across all the folders given (numbered within each, the
    // first cover of a second folder would take the first one's name and be hidden).
    struct Ordered
    {
        int root;
        QByteArray path;
        QString rest; // see NamedFile
        const Candidate* candidate;
    };
    // Memory counts at collection size: no room kept for candidates that may never come.
    entry.candidates.shrink_to_fit();
    std::vector<Ordered> order;
    order.reserve(entry.candidates.size());
    quint32 last_folder = 0;
    QByteArray folder; // of the last folder seen: a game's files mostly share one
    QString folder_name;
    for (const Candidate& c : entry.candidates) {
        if (&c == &entry.candidates.front() || c.folder != last_folder) {
            last_folder = c.folder;
            folder = path_of(c.folder);
            folder_name = QFile::decodeName(m_folders[c.folder].name);
        }
        order.push_back({m_folders[c.folder].root,
                         folder.isEmpty() ? c.name : folder + '/' + c.name,
                         name_file(QFile::decodeName(c.name), folder_name)->rest, &c});
    }
    std::sort(order.begin(), order.end(), [](const Ordered& a, const Ordered& b) {
        return a.root != b.root ? a.root < b.root : a.path < b.path;
    });
    struct Named
    {
        QString name;
        CodeEntry::Served served;
    };
    std::vector<Named> named;
    int covers = 0;
    QSet<QString> taken;
    named.reserve(entry.candidates.size());
    for (const Ordered& o : order) {
        const Candidate& c = *o.candidate;
        const QString name = c.rule == Rule::DashedSerial
                                 ? dashed_cover_name(code, covers++, o.rest)
                                 : code + o.rest;
        // A game has a handful of pictures: a look along them is cheaper than a hash, until
        // it has many.
        const bool seen = named.size() < 32
                              ? std::any_of(named.begin(), named.end(),
                                            [&](const Named& n) { return n.name == name; })
                              : taken.contains(name);
        if (seen)
            continue;
        if (named.size() >= 31) {
            if (taken.isEmpty()) {
                for (const Named& n : named)
                    taken.insert(n.name);
            }
            taken.insert(name);
        }
        named.push_back({name, {c.folder, c.name, c.rule, c.version}});
    }
    std::sort(named.begin(), named.end(),
              [](const Named& a, const Named& b) { return less_by_name(a.name, b.name); });
    std::vector<CodeEntry::Served> served;
    served.reserve(named.size());
    QByteArray names;
    for (const Named& n : named) {
        if (!names.isEmpty())
            names += '\n';
        names += version_text(n.served.version) + '/' + n.name.toUtf8();
        served.push_back(n.served);
    }
    names.squeeze();

    const auto same_file = [](const CodeEntry::Served& a, const CodeEntry::Served& b) {
        return a.version == b.version;
    };
    const bool changed =
        names != entry.names || !std::equal(served.begin(), served.end(), entry.served.begin(),
                                            entry.served.end(), same_file);
    for (const CodeEntry::Served& s : entry.served)
        --m_counts.by_rule[size_t(s.rule)];
    for (const CodeEntry::Served& s : served)
        ++m_counts.by_rule[size_t(s.rule)];
    m_counts.pictures += qint64(served.size()) - qint64(entry.served.size());
    const qint64 duplicates = qint64(entry.candidates.size()) - qint64(served.size());
    m_counts.duplicates += duplicates - entry.duplicates;
    entry.duplicates = duplicates;
    m_counts.games += (served.empty() ? 0 : 1) - (entry.served.empty() ? 0 : 1);
    entry.served.swap(served);
    entry.names = names;
    if (changed) {
        // HTTP dates count whole seconds and must never be later than the answer's own: a
        // second change within one second keeps the date, which then no longer tells the
        // lists apart (nor does the first one's: the list may have changed while the server
        // was down).
        entry.date_is_ambiguous = entry.changed == 0 || entry.changed >= now;
        entry.changed = now;
    }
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

std::optional<Listing> Index::listing_of(const QString& code) const
{
    QReadLocker read(&m_lock);
    const auto it = m_codes.constFind(code);
    if (it == m_codes.cend() || it->changed == 0)
        return std::nullopt;
    return Listing{it->names, QDateTime::fromSecsSinceEpoch(it->changed, Qt::UTC),
                   it->date_is_ambiguous};
}

std::optional<Picture> Index::picture(const QString& name) const
{
    const std::optional<ArtName> parts = parse_art_name(name);
    if (!parts)
        return std::nullopt;
    const QByteArray wanted = name.toUtf8();
    QReadLocker read(&m_lock);
    const auto it = m_codes.constFind(parts->code);
    if (it == m_codes.cend())
        return std::nullopt;
    const QByteArrayView names(it->names);
    qsizetype start = 0;
    for (const CodeEntry::Served& s : it->served) {
        qsizetype end = names.indexOf('\n', start);
        if (end < 0)
            end = names.size();
        // Past the version and its slash.
        const QByteArrayView served_name =
            names.sliced(start + VERSION_LENGTH + 1, end - start - VERSION_LENGTH - 1);
        start = end + 1;
        if (served_name != wanted || s.folder >= m_folders.size() || !m_folders[s.folder].alive)
            continue;
        Picture p;
        p.name = name;
        p.content_type = content_type_for(name);
        p.root = m_folders[s.folder].root;
        p.folder = s.folder;
        for (qint32 at = qint32(s.folder); m_folders[quint32(at)].parent >= 0;
             at = m_folders[quint32(at)].parent)
            p.path.prepend(m_folders[quint32(at)].name);
        p.path << s.file;
        p.version = s.version;
        return p;
    }
    return std::nullopt;
}

QList<quint32> Index::folders_of_watch(int watch) const
{
    QReadLocker read(&m_lock);
    return m_folders_of_watch.value(watch);
}

Counts Index::counts() const
{
    QReadLocker read(&m_lock);
    return m_counts;
}

quint64 version_of(const struct stat& st)
{
    // splitmix64's finalizer over each number in turn: any change to any of them moves every
    // bit of the result.
    const auto mix = [](quint64 h, quint64 value) {
        quint64 z = h ^ (value + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    };
    quint64 h = mix(0, quint64(st.st_dev));
    h = mix(h, quint64(st.st_ino));
    h = mix(h, quint64(st.st_size));
    h = mix(h, quint64(st.st_mtim.tv_sec));
    return mix(h, quint64(st.st_mtim.tv_nsec));
}

QByteArray version_text(quint64 version)
{
    return QByteArray::number(version, 16).rightJustified(VERSION_LENGTH, '0');
}

QDateTime modified_of(const struct stat& st)
{
    return QDateTime::fromMSecsSinceEpoch(
        qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC);
}

QByteArray etag_of(qint64 size, const QDateTime& modified)
{
    return '"' + QByteArray::number(size, 16) + '-' +
           QByteArray::number(modified.toMSecsSinceEpoch(), 16) + '"';
}

QString normalize_code(const QString& typed)
{
    const QString trimmed = typed.trimmed();
    if (trimmed.isEmpty())
        return {};
    return formatear_codigo_juego(trimmed);
}

bool has_code_shape(const QString& code)
{
    return obtener_codigo_region_de_nombre(code) == code;
}

} // namespace velmora::catalogue
