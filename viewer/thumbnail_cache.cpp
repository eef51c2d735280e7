#include "viewer/thumbnail_cache.h"

namespace velmora {

std::optional<QImage> CacheImagenes::buscar(const QString& url) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_imagenes.constFind(url);
    if (it == m_imagenes.cend())
        return std::nullopt;
    return *it;
}

void CacheImagenes::guardar(const QString& url, const QImage& imagen)
{
    std::lock_guard lock(m_mutex);
    m_imagenes.insert(url, imagen);
}

void CacheImagenes::clear()
{
    std::lock_guard lock(m_mutex);
    m_imagenes.clear();
}

bool CacheImagenes::empty() const
{
    std::lock_guard lock(m_mutex);
    return m_imagenes.isEmpty();
}

qsizetype CacheImagenes::size() const
{
    std::lock_guard lock(m_mutex);
    return m_imagenes.size();
}

} // namespace velmora
