#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QtGlobal>

namespace velmora::catalogue {

// One thing seen to change: an entry of a folder, or (empty name) the whole folder's listing.
// The watcher gathers them and the index's records queue those to be tried again.
struct Change
{
    quint32 folder = 0;
    QByteArray name;
    bool operator==(const Change&) const = default;
};

inline size_t qHash(const Change& change, size_t seed = 0)
{
    return qHashMulti(seed, change.folder, change.name);
}

} // namespace velmora::catalogue
