// What the index answers: which file serves which name of a code, worked out once when the
// code's files change, and the lookups the answering threads make under the read lock; with
// the forms a picture and a code take in a request and its answer.
#include "tools/catalogue_server/catalogue.h"

#include "tools/catalogue_server/index_records.h"

#include "core/game_code.h"

#include <QFile>
#include <QReadLocker>

#include <algorithm>

#include <sys/stat.h>

namespace velmora::catalogue {

namespace {

bool less_by_name(const QString& a, const QString& b)
{
    const int upper = a.compare(b, Qt::CaseInsensitive);
    return upper != 0 ? upper < 0 : a < b;
}

} // namespace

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
