#pragma once

#include <QString>

namespace velmora {

// Joins a folder and a name with the platform's separator. A base that already ends in a slash
// or backslash (E:\, /media/usb/) gets no second one; the base itself is never rewritten, so a
// folder typed with forward slashes keeps them.
QString unir_ruta(const QString& base, const QString& nombre);

// Last component of a folder path, as shown to the user ("DVD" for E:\DVD).
QString ultimo_componente(const QString& ruta);

} // namespace velmora
