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

std::pair<QString, QString> separar_extension(const QString& nombre_archivo)
{
    const qsizetype punto = nombre_archivo.lastIndexOf(QLatin1Char('.'));
    for (qsizetype i = 0; i < punto; ++i) {
        if (nombre_archivo.at(i) != QLatin1Char('.'))
            return {nombre_archivo.left(punto), nombre_archivo.mid(punto)};
    }
    return {nombre_archivo, QString()};
}

} // namespace velmora
