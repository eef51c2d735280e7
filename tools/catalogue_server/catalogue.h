#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QReadWriteLock>
#include <QString>

#include <map>
#include <optional>

namespace velmora::catalogue {

// One picture of the folder, as indexed.
struct Picture
{
    QString name; // file name inside the folder, never a path
    qint64 size = 0;
    QDateTime modified;
    QByteArray content_type;
    QByteArray etag; // quoted, from size and modification time
};

// The folder's pictures, indexed by upper-cased file name so that a code's pictures are one
// contiguous run found by one ordered search. Safe to read while another thread re-reads it.
class Index
{
public:
    explicit Index(QString folder);

    // Lists the folder again. Files that are not pictures, hidden files and links that lead
    // out of the folder are left out.
    void reread();

    // The pictures of a code (already normalized), in name order.
    QList<Picture> pictures_of(const QString& code) const;

    // The picture with exactly this file name, if the index has it.
    std::optional<Picture> picture(const QString& name) const;

    QString folder() const { return folder_; }
    qsizetype size() const;
    QDateTime read_at() const;

    // Content type for a picture file name, empty when the suffix is not a picture's.
    static QByteArray content_type_for(const QString& name);

private:
    QString folder_;
    mutable QReadWriteLock lock_;
    std::map<QString, Picture> by_upper_name_;
    QHash<QString, QString> upper_of_name_;
    QDateTime read_at_;
};

// Normalizes a typed code as the program does; empty when it cannot be a code at all.
QString normalize_code(const QString& typed);

} // namespace velmora::catalogue
