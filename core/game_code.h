#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace velmora {

// Brings a typed or reported code into the form SLUS_200.62 where its characters allow it.
QString formatear_codigo_juego(const QString& texto);

// First code of the form XXXX_NNN.NN in a file name (case ignored), upper-cased.
std::optional<QString> obtener_codigo_region_de_nombre(const QString& nombre);

// Same search over raw bytes, each byte read as one Latin-1 character.
std::optional<QString> buscar_codigo_en_bytes(QByteArrayView bytes);

// How much of a disc image is searched for its code.
inline constexpr qint64 BYTES_BUSQUEDA_IMAGEN = 2 * 1024 * 1024;

// Searches the first 2 MiB of a disc image. A read failure prints one diagnostic line and
// gives no value.
std::optional<QString> obtener_codigo_region(const QString& ruta_imagen);

} // namespace velmora
