#pragma once

// The index's own records, shared by its files: what it keeps of each folder and each code.
// Below the index itself (catalogue.h names them only), so that they need nothing of it.
#include "tools/catalogue_server/folder_change.h"
#include "tools/catalogue_server/naming.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cerrno>
#include <vector>

#include <fcntl.h>

namespace velmora::catalogue {

// Folders are opened one name at a time from their parent, never through a link.
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

namespace records {

// A file that names a game, as found in its folder.
struct Candidate
{
    quint32 folder = 0;
    Rule rule = Rule::PerGame;
    QByteArray name; // its served name follows from it and its folder's (name_file)
    quint64 version = 0;
};

struct CodeEntry
{
    // The file behind each served name, in the answer's order.
    struct Served
    {
        quint32 folder = 0;
        QByteArray file;
        Rule rule = Rule::PerGame;
        quint64 version = 0;
    };
    std::vector<Candidate> candidates;
    std::vector<Served> served;
    // "<version>/<served name>", UTF-8, one a line: all of an answer in one place, so that
    // answering at collection size costs one trip to memory, not one per picture.
    QByteArray names;
    qint64 changed = 0;             // seconds since the epoch
    bool date_is_ambiguous = false; // see Listing
    qint64 duplicates = 0;          // candidates that serve no name
};

struct Folder
{
    bool alive = false;
    qint32 parent = -1;
    int root = 0;
    int watch = -1;
    quint64 device = 0;
    quint64 inode = 0;
    QByteArray name; // empty for a folder given
    QHash<QByteArray, quint32> subfolders;
    QSet<QByteArray> files; // those that name a game
    QSet<QByteArray> skipped;
};

struct Found
{
    enum Kind
    {
        Nothing, // gone, or hidden (".git", a copy's temporary file): neither read nor counted
        Picture,
        Skipped,
        Directory,
    };
    Kind kind = Nothing;
    NamedFile named;
    quint64 version = 0;
};

struct Batch
{
    QSet<QString> codes;
    QList<Change> retry; // what could not be read for want of descriptors or memory
};

} // namespace records

// Did an open fail for want of descriptors or memory (the file may well be there)?
inline bool is_exhaustion(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS;
}

} // namespace velmora::catalogue
