#include "tools/catalogue_server/catalogue.h"

#include "core/game_code.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QReadLocker>
#include <QWriteLocker>

namespace velmora::catalogue {

Index::Index(QString folder) : folder_(QDir(folder).canonicalPath())
{
    reread();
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

void Index::reread()
{
    std::map<QString, Picture> fresh;
    QHash<QString, QString> upper;
    const QString root = folder_ + QLatin1Char('/');
    if (!folder_.isEmpty()) {
        const QFileInfoList entries =
            QDir(folder_).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
        for (const QFileInfo& info : entries) {
            const QString name = info.fileName();
            const QByteArray type = content_type_for(name);
            if (type.isEmpty() || name.startsWith(QLatin1Char('.')) ||
                name.contains(QLatin1Char('\\')))
                continue;
            // A link stays only while its target lies inside the folder.
            if (info.isSymLink() && !info.canonicalFilePath().startsWith(root))
                continue;
            Picture p;
            p.name = name;
            p.size = info.size();
            p.modified = info.lastModified().toUTC();
            p.content_type = type;
            p.etag = '"' + QByteArray::number(p.size, 16) + '-' +
                     QByteArray::number(p.modified.toMSecsSinceEpoch(), 16) + '"';
            const QString key = name.toUpper();
            upper.insert(name, key);
            fresh.emplace(key, std::move(p));
        }
    }
    QWriteLocker write(&lock_);
    by_upper_name_.swap(fresh);
    upper_of_name_.swap(upper);
    read_at_ = QDateTime::currentDateTimeUtc();
}

QList<Picture> Index::pictures_of(const QString& code) const
{
    QList<Picture> found;
    if (code.isEmpty())
        return found;
    const QString prefix = code.toUpper() + QLatin1Char('_');
    QReadLocker read(&lock_);
    for (auto it = by_upper_name_.lower_bound(prefix);
         it != by_upper_name_.end() && it->first.startsWith(prefix); ++it)
        found.append(it->second);
    return found;
}

std::optional<Picture> Index::picture(const QString& name) const
{
    QReadLocker read(&lock_);
    const auto upper = upper_of_name_.constFind(name);
    if (upper == upper_of_name_.cend())
        return std::nullopt;
    const auto it = by_upper_name_.find(*upper);
    if (it == by_upper_name_.end() || it->second.name != name)
        return std::nullopt;
    return it->second;
}

qsizetype Index::size() const
{
    QReadLocker read(&lock_);
    return qsizetype(by_upper_name_.size());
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

} // namespace velmora::catalogue
