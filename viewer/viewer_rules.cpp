#include "viewer/viewer_rules.h"

namespace velmora {

int division_entera_hacia_abajo(int a, int b)
{
    int q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

QString texto_literal_de_titulo(const QString& texto)
{
    QString r = texto;
    return r.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
}

QPoint posicion_confirmacion(const QPoint& esquina_marco, int ancho_marco, QSize ventana)
{
    return {esquina_marco.x() + division_entera_hacia_abajo(ancho_marco - ventana.width(), 2),
            esquina_marco.y() - ventana.height() - 10};
}

QPoint esquina_centrada(const QPoint& centro, QSize tamano)
{
    return {centro.x() - tamano.width() / 2, centro.y() - tamano.height() / 2};
}

} // namespace velmora
