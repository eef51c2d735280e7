#include "core/paths.h"

#include <QDir>

namespace velmora {

QString unir_ruta(const QString& base, const QString& nombre)
{
    if (base.isEmpty() || base.endsWith(QLatin1Char('/')) || base.endsWith(QLatin1Char('\\')))
        return base + nombre;
    return base + QDir::separator() + nombre;
}

QString ultimo_componente(const QString& ruta)
{
    QString limpia = ruta;
    while (limpia.size() > 1 &&
           (limpia.endsWith(QLatin1Char('/')) || limpia.endsWith(QLatin1Char('\\'))))
        limpia.chop(1);
    const qsizetype corte =
        std::max(limpia.lastIndexOf(QLatin1Char('/')), limpia.lastIndexOf(QLatin1Char('\\')));
    return limpia.mid(corte + 1);
}

} // namespace velmora
