#pragma once

#include <QString>

#include <utility>

namespace velmora {

// Joins a folder and a name with the platform's separator. A base that already ends in a slash
// or backslash (E:\, /media/usb/) gets no second one; the base itself is never rewritten, so a
// folder typed with forward slashes keeps them.
QString unir_ruta(const QString& base, const QString& nombre);

// Last component of a folder path, as shown to the user ("DVD" for E:\DVD).
QString ultimo_componente(const QString& ruta);

// Splits a file name at the dot that starts its extension: the last dot that has something
// other than dots before it (".iso" and "..zso" have none). Returns {base name, extension with
// its dot}; the extension is empty when there is none.
std::pair<QString, QString> separar_extension(const QString& nombre_archivo);

} // namespace velmora
