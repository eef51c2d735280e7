#pragma once

#include <QImage>
#include <QMap>
#include <QString>

#include <mutex>
#include <optional>

namespace velmora {

// Picture URL to decoded thumbnail, shared by the thumbnail workers of the open viewer, which
// look up and insert from several threads at once. A new search empties it.
class CacheImagenes
{
public:
    std::optional<QImage> buscar(const QString& url) const;
    void guardar(const QString& url, const QImage& imagen);
    void clear();
    bool empty() const;
    qsizetype size() const;

private:
    mutable std::mutex m_mutex;
    QMap<QString, QImage> m_imagenes;
};

} // namespace velmora
