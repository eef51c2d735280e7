#pragma once

#include <QString>

namespace velmora {

// Compares by Unicode code points (not UTF-16 units), so that characters outside the BMP sort
// after U+FFFF as they should. Returns <0, 0 or >0.
int comparar_puntos_de_codigo(QStringView a, QStringView b);

// The key by which game lists are sorted: the name lower-cased.
QString clave_orden_nombre(const QString& nombre);

} // namespace velmora
