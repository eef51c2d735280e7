#include "tools/catalogue_server/catalogue.h"

#include "core/game_code.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QReadLocker>
#include <QWriteLocker>

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::catalogue {

Index::Index(const QString& folder) : folder_(QDir(folder).canonicalPath())
{
    if (!folder_.isEmpty())
        folder_fd_ =
            ::open(QFile::encodeName(folder_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    reread();
}

Index::~Index()
{
    if (folder_fd_ >= 0)
        ::close(folder_fd_);
}

QByteArray Index::content_type_for(const QString& name)
{
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix == u"jpg" || suffix == u"jpeg")
        return "image/jpeg";
    if (suffix == u"png")
        return "image/png";
    if (suffix == u"webp")
        return "image/webp";
    if (suffix == u"gif")
        return "image/gif";
    if (suffix == u"bmp")
        return "image/bmp";
    return {};
}

QString Index::code_of_name(const QString& name)
{
    const qsizetype first = name.indexOf(QLatin1Char('_'));
    if (first <= 0)
        return {};
    const qsizetype second = name.indexOf(QLatin1Char('_'), first + 1);
    if (second < 0)
        return {};
    const QString code = name.left(second).toUpper();
    return normalize_code(code) == code ? code : QString();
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

void Index::reread()
{
    QHash<QString, Picture> fresh;
    std::map<QString, QList<Picture>> codes;
    // A directory stream of its own over the same open folder: reading it moves no offset
    // another reader depends on.
    const int listing_fd =
        folder_fd_ >= 0 ? ::openat(folder_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)
                        : -1;
    if (DIR* dir = listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray raw(entry->d_name);
            const QString name = QFile::decodeName(raw);
            // A name that does not survive the trip to text and back could not be opened again.
            if (raw.startsWith('.') || QFile::encodeName(name) != raw ||
                name.contains(QLatin1Char('\\')))
                continue;
            const QByteArray type = content_type_for(name);
            if (type.isEmpty())
                continue;
            struct stat st = {};
            if (::fstatat(folder_fd_, raw.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(st.st_mode))
                continue;
            Picture p;
            p.name = name;
            p.code = code_of_name(name);
            p.modified = modified_of(st);
            p.content_type = type;
            p.device = quint64(st.st_dev);
            p.inode = quint64(st.st_ino);
            if (!p.code.isEmpty())
                codes[p.code].append(p);
            fresh.insert(name, std::move(p));
        }
        ::closedir(dir);
    } else if (listing_fd >= 0) {
        ::close(listing_fd);
    }
    for (auto& [code, pictures] : codes) {
        std::sort(pictures.begin(), pictures.end(), [](const Picture& a, const Picture& b) {
            const int upper = a.name.compare(b.name, Qt::CaseInsensitive);
            return upper != 0 ? upper < 0 : a.name < b.name;
        });
    }
    QWriteLocker write(&lock_);
    by_name_.swap(fresh);
    by_code_.swap(codes);
    read_at_ = QDateTime::currentDateTimeUtc();
}

QList<Picture> Index::pictures_of(const QString& code) const
{
    QReadLocker read(&lock_);
    const auto it = by_code_.find(code);
    return it == by_code_.end() ? QList<Picture>() : it->second;
}

std::optional<Picture> Index::picture(const QString& name) const
{
    QReadLocker read(&lock_);
    const auto it = by_name_.constFind(name);
    if (it == by_name_.cend())
        return std::nullopt;
    return *it;
}

qsizetype Index::size() const
{
    QReadLocker read(&lock_);
    return by_name_.size();
}

QDateTime Index::read_at() const
{
    QReadLocker read(&lock_);
    return read_at_;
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
