#include "viewer/viewer_rules.h"

#include "shell/shell_rules.h"

namespace velmora {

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
