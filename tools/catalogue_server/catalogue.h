#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QReadWriteLock>
#include <QString>

#include <map>
#include <optional>

struct stat;

namespace velmora::catalogue {

// One picture of the folder, as indexed.
struct Picture
{
    QString name; // file name inside the folder, never a path
    QString code; // the code the name starts with, in normal form; empty when it has none
    QDateTime modified;
    QByteArray content_type;
    // Which file the name held when indexed: a picture is served only while it still does.
    quint64 device = 0;
    quint64 inode = 0;
};

// The folder's pictures, by file name and by code. The folder is opened once: every later
// look at it goes through that descriptor and never resolves the folder's path again, so a
// path that becomes a link to elsewhere changes nothing. Safe to read while another thread
// re-reads it.
class Index
{
public:
    explicit Index(const QString& folder);
    ~Index();
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;

    // Is the folder open? When it is not, the index stays empty.
    bool is_open() const { return folder_fd_ >= 0; }
    // The open folder, for opening its pictures by plain name (openat).
    int folder_fd() const { return folder_fd_; }

    // Lists the folder again. Only regular files whose names are a picture's are kept: hidden
    // files and links (to anywhere) are left out, since a link is never served.
    void reread();

    // The pictures of exactly this code (in normal form), in name order.
    QList<Picture> pictures_of(const QString& code) const;

    // The picture with exactly this file name, if the index has it.
    std::optional<Picture> picture(const QString& name) const;

    QString folder() const { return folder_; }
    qsizetype size() const;
    QDateTime read_at() const;

    // Content type for a picture file name, empty when the suffix is not a picture's.
    static QByteArray content_type_for(const QString& name);

    // The code a picture's name starts with ("SLUS_200.62" of "SLUS_200.62_SCR_01.png"),
    // upper-cased; empty unless it is already in normal form, since only that form is looked up.
    static QString code_of_name(const QString& name);

private:
    QString folder_;
    int folder_fd_ = -1;
    mutable QReadWriteLock lock_;
    QHash<QString, Picture> by_name_;
    std::map<QString, QList<Picture>> by_code_;
    QDateTime read_at_;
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
