#include "core/text_order.h"

namespace velmora {

namespace {

// Maps a UTF-16 unit to a value whose order matches code-point order: surrogates (which only
// occur for code points above U+FFFF) must rank above every other BMP unit.
inline unsigned rango_unidad(char16_t u)
{
    if (u >= 0xD800 && u <= 0xDFFF)
        return u + 0x2000u;
    if (u >= 0xE000)
        return u - 0x800u;
    return u;
}

} // namespace

int comparar_puntos_de_codigo(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a.at(i).unicode();
        const char16_t y = b.at(i).unicode();
        if (x != y)
            return rango_unidad(x) < rango_unidad(y) ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

QString clave_orden_nombre(const QString& nombre)
{
    return nombre.toLower();
}

} // namespace velmora
