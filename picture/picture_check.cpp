#include "picture/picture_check.h"

#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace velmora {

namespace {

const QString PNG_INCOMPLETA = QStringLiteral("la imagen PNG termina antes de su final (IEND)");
const QString JPEG_INCOMPLETA =
    QStringLiteral("la imagen JPEG termina antes de su marcador final (EOI)");
const QString GIF_INCOMPLETA = QStringLiteral("la imagen GIF termina antes de su final (0x3B)");

// Notes the declared size, and the error when the decoder would refuse it: no pixels, or more
// than it agrees to allocate (unless the picture is a JPEG it can decode reduced).
void anotar_tamano(RevisionImagen& revision, qint64 ancho, qint64 alto)
{
    if (ancho <= std::numeric_limits<int>::max() && alto <= std::numeric_limits<int>::max())
        revision.tamano = QSize(static_cast<int>(ancho), static_cast<int>(alto));
    if (ancho <= 0 || alto <= 0) {
        revision.error = QStringLiteral("la imagen declara un tamaño inadmisible (%1×%2 píxeles)")
                             .arg(ancho)
                             .arg(alto);
        return;
    }
    if (ancho * alto <= MAX_PIXELES_IMAGEN)
        return;
    revision.demasiado_grande = true;
    if (revision.formato == "jpeg" && divisor_jpeg_para_limite(revision.tamano) > 0)
        return;
    revision.error =
        QStringLiteral(
            "la imagen es demasiado grande para decodificarla (%1×%2 píxeles, más de %3)")
            .arg(ancho)
            .arg(alto)
            .arg(MAX_PIXELES_IMAGEN);
}

bool letra_ascii(uchar c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void revisar_png(const uchar* p, qsizetype n, RevisionImagen& revision)
{
    bool primero = true;
    bool con_datos = false;
    for (qsizetype pos = 8;;) {
        if (n - pos < 12) {
            revision.error = PNG_INCOMPLETA;
            return;
        }
        const quint32 largo = qFromBigEndian<quint32>(p + pos);
        const uchar* tipo = p + pos + 4;
        const QByteArrayView nombre(tipo, 4);
        if (!std::all_of(tipo, tipo + 4, letra_ascii)) {
            revision.error = QStringLiteral("la imagen PNG tiene un fragmento sin nombre válido");
            return;
        }
        if (largo > 0x7FFFFFFFu) {
            revision.error = QStringLiteral("el fragmento %1 de la imagen PNG declara una "
                                            "longitud inadmisible (%2 bytes)")
                                 .arg(QString::fromLatin1(nombre))
                                 .arg(largo);
            return;
        }
        if (n - pos - 12 < static_cast<qsizetype>(largo)) {
            revision.error = PNG_INCOMPLETA;
            return;
        }
        // The CRC covers the chunk's type and data. A decoder only warns about a bad CRC on an
        // ancillary chunk and goes on, but a damaged file is not saved: the damage may be ours
        // (a body cut and joined wrongly), and the next program to read it may be stricter.
        if (crc32(crc32(0L, Z_NULL, 0), tipo, 4 + static_cast<uInt>(largo)) !=
            qFromBigEndian<quint32>(tipo + 4 + largo)) {
            revision.error =
                QStringLiteral("el fragmento %1 de la imagen PNG tiene un CRC incorrecto")
                    .arg(QString::fromLatin1(nombre));
            return;
        }
        if (primero) {
            if (nombre != "IHDR" || largo != 13) {
                revision.error = QStringLiteral("la imagen PNG no empieza por su cabecera (IHDR)");
                return;
            }
            anotar_tamano(revision, qFromBigEndian<quint32>(tipo + 4),
                          qFromBigEndian<quint32>(tipo + 8));
            if (!revision.ok())
                return;
            primero = false;
        }
        // A critical chunk (upper-case first letter) that is not one of the four the format
        // knows carries something the picture cannot be shown without: decoders refuse it.
        const bool critico = (tipo[0] & 0x20) == 0;
        if (critico && nombre != "IHDR" && nombre != "PLTE" && nombre != "IDAT" &&
            nombre != "IEND") {
            revision.error =
                QStringLiteral("la imagen PNG tiene un fragmento crítico desconocido (%1)")
                    .arg(QString::fromLatin1(nombre));
            return;
        }
        if (nombre == "IDAT")
            con_datos = true;
        if (nombre == "IEND") {
            if (!con_datos)
                revision.error = QStringLiteral("la imagen PNG no trae datos de imagen (IDAT)");
            return;
        }
        pos += 12 + static_cast<qsizetype>(largo);
    }
}

bool es_marcador_rst(uchar codigo)
{
    return codigo >= 0xD0 && codigo <= 0xD7;
}

// Frame headers: C0 to CF except DHT (C4), JPG (C8) and DAC (CC).
bool es_marcador_sof(uchar codigo)
{
    return codigo >= 0xC0 && codigo <= 0xCF && codigo != 0xC4 && codigo != 0xC8 && codigo != 0xCC;
}

void revisar_jpeg(const uchar* p, qsizetype n, RevisionImagen& revision)
{
    bool con_cuadro = false;
    bool con_barrido = false;
    for (qsizetype i = 2;;) {
        // Stray bytes between segments are passed over, as the decoder passes over them; fill
        // bytes (0xFF) may stand before any marker.
        while (i < n && p[i] != 0xFF)
            ++i;
        while (i < n && p[i] == 0xFF)
            ++i;
        if (i >= n) {
            revision.error = JPEG_INCOMPLETA;
            return;
        }
        const uchar codigo = p[i++];
        if (codigo == 0xD9) {
            if (!con_cuadro)
                revision.error = QStringLiteral("la imagen JPEG no tiene cabecera de cuadro (SOF)");
            else if (!con_barrido)
                revision.error = QStringLiteral("la imagen JPEG no trae datos de imagen (SOS)");
            return;
        }
        if (codigo == 0x01 || es_marcador_rst(codigo))
            continue; // markers without a length
        if (codigo < 0xC0 || codigo == 0xD8) {
            revision.error = QStringLiteral("la imagen JPEG tiene un marcador no válido (0x%1)")
                                 .arg(uint{codigo}, 2, 16, QLatin1Char('0'));
            return;
        }
        if (n - i < 2) {
            revision.error = JPEG_INCOMPLETA;
            return;
        }
        const qsizetype longitud = qFromBigEndian<quint16>(p + i);
        if (longitud < 2) {
            revision.error =
                QStringLiteral("la imagen JPEG tiene un segmento de longitud no válida");
            return;
        }
        if (n - i < longitud) {
            revision.error = JPEG_INCOMPLETA;
            return;
        }
        if (es_marcador_sof(codigo)) {
            // Length, precision, height, width, components and three bytes per component.
            const int componentes = longitud >= 8 ? p[i + 7] : 0;
            if (componentes == 0 || longitud != 8 + 3 * componentes) {
                revision.error =
                    QStringLiteral("la cabecera de cuadro (SOF) de la imagen JPEG no es válida");
                return;
            }
            anotar_tamano(revision, qFromBigEndian<quint16>(p + i + 5),
                          qFromBigEndian<quint16>(p + i + 3));
            if (!revision.ok())
                return;
            con_cuadro = true;
        }
        i += longitud;
        if (codigo != 0xDA)
            continue;
        if (!con_cuadro) {
            revision.error = QStringLiteral(
                "la imagen JPEG trae datos de imagen (SOS) antes de su cabecera de cuadro (SOF)");
            return;
        }
        con_barrido = true;
        // Scan data: a 0xFF in it is followed by 0x00 (a stuffed byte) or a restart marker,
        // either of them perhaps after more 0xFF fill bytes, as the standard allows before any
        // marker; anything else is the marker after the scan. The scans are nearly all of a
        // picture's bytes, so they are searched with memchr rather than byte by byte.
        for (;;) {
            const void* ff = i < n ? std::memchr(p + i, 0xFF, static_cast<size_t>(n - i)) : nullptr;
            if (ff == nullptr) {
                revision.error = JPEG_INCOMPLETA;
                return;
            }
            i = static_cast<const uchar*>(ff) - p;
            qsizetype codigo_en = i + 1;
            while (codigo_en < n && p[codigo_en] == 0xFF)
                ++codigo_en;
            if (codigo_en >= n) {
                revision.error = JPEG_INCOMPLETA;
                return;
            }
            if (p[codigo_en] != 0x00 && !es_marcador_rst(p[codigo_en])) {
                i = codigo_en - 1; // the marker after the scan, read by the walk above
                break;
            }
            i = codigo_en + 1;
        }
    }
}

// Moves `i` past a colour table when the flags byte says one follows: 3 × 2^(size + 1) bytes.
void saltar_tabla_colores(uchar banderas, qsizetype& i)
{
    if (banderas & 0x80)
        i += qsizetype{3} << ((banderas & 0x07) + 1);
}

// Moves `i` past a series of sub-blocks and their empty closing block; false when the bytes end
// first.
bool saltar_subbloques(const uchar* p, qsizetype n, qsizetype& i)
{
    for (;;) {
        if (i >= n)
            return false;
        const uchar largo = p[i++];
        if (largo == 0)
            return true;
        i += largo;
    }
}

void revisar_gif(const uchar* p, qsizetype n, RevisionImagen& revision)
{
    // Header (6 bytes), then the logical screen descriptor: width, height, flags, background
    // colour and aspect ratio.
    if (n < 13) {
        revision.error = GIF_INCOMPLETA;
        return;
    }
    anotar_tamano(revision, qFromLittleEndian<quint16>(p + 6), qFromLittleEndian<quint16>(p + 8));
    if (!revision.ok())
        return;
    qsizetype i = 13;
    saltar_tabla_colores(p[10], i);
    int imagenes = 0;
    for (;;) {
        if (i >= n) {
            revision.error = GIF_INCOMPLETA;
            return;
        }
        const uchar bloque = p[i++];
        if (bloque == 0x3B) {
            if (imagenes == 0)
                revision.error = QStringLiteral("la imagen GIF no contiene ninguna imagen");
            return;
        }
        if (bloque == 0x21) { // extension: its label, then sub-blocks
            ++i;
        } else if (bloque == 0x2C) { // image: descriptor, colours, LZW code size, sub-blocks
            if (n - i < 9) {
                revision.error = GIF_INCOMPLETA;
                return;
            }
            const uchar banderas = p[i + 8];
            i += 9;
            saltar_tabla_colores(banderas, i);
            ++i;
            ++imagenes;
        } else {
            revision.error = QStringLiteral("la imagen GIF tiene un bloque desconocido (0x%1)")
                                 .arg(uint{bloque}, 2, 16, QLatin1Char('0'));
            return;
        }
        if (!saltar_subbloques(p, n, i)) {
            revision.error = GIF_INCOMPLETA;
            return;
        }
    }
}

} // namespace

int divisor_jpeg_para_limite(QSize tamano)
{
    if (tamano.isEmpty())
        return 0;
    for (const int divisor : {1, 2, 4, 8}) {
        // libjpeg rounds a reduced side up.
        const qint64 ancho = (qint64{tamano.width()} + divisor - 1) / divisor;
        const qint64 alto = (qint64{tamano.height()} + divisor - 1) / divisor;
        if (ancho * alto <= MAX_PIXELES_IMAGEN)
            return divisor;
    }
    return 0;
}

RevisionImagen revisar_jpeg_completo(QByteArrayView datos)
{
    RevisionImagen revision;
    revision.formato = "jpeg";
    const auto* p = reinterpret_cast<const uchar*>(datos.data());
    const qsizetype n = datos.size();
    if (n < 3 || p[0] != 0xFF || p[1] != 0xD8 || p[2] != 0xFF) {
        revision.error = QStringLiteral("los datos no empiezan como una imagen JPEG (SOI)");
        return revision;
    }
    revisar_jpeg(p, n, revision);
    return revision;
}

RevisionImagen revisar_imagen_completa(QByteArrayView datos)
{
    RevisionImagen revision;
    const auto* p = reinterpret_cast<const uchar*>(datos.data());
    const qsizetype n = datos.size();
    if (n == 0) {
        revision.error = QStringLiteral("la respuesta no trae datos (0 bytes)");
    } else if (datos.startsWith(QByteArrayView("\x89PNG\r\n\x1a\n", 8))) {
        revision.formato = "png";
        revisar_png(p, n, revision);
    } else if (n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) {
        return revisar_jpeg_completo(datos);
    } else if (datos.startsWith("GIF87a") || datos.startsWith("GIF89a")) {
        revision.formato = "gif";
        revisar_gif(p, n, revision);
    } else {
        revision.error = QStringLiteral("los datos no son una imagen PNG, JPEG ni GIF");
    }
    return revision;
}

} // namespace velmora
