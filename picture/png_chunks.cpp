#include "picture/png_chunks.h"

#include <QtEndian>

namespace velmora {

namespace {

// The Exif data names its own byte order, so every number goes through here.
struct LectorTiff
{
    QByteArrayView datos;
    bool little_endian = false;

    // Whether `largo` bytes from `pos` are inside the data.
    bool dentro(qint64 pos, qint64 largo) const
    {
        return pos >= 0 && largo >= 0 && pos <= datos.size() - largo;
    }
    quint16 u16(qint64 pos) const
    {
        const auto* p = reinterpret_cast<const uchar*>(datos.data()) + pos;
        return little_endian ? qFromLittleEndian<quint16>(p) : qFromBigEndian<quint16>(p);
    }
    quint32 u32(qint64 pos) const
    {
        const auto* p = reinterpret_cast<const uchar*>(datos.data()) + pos;
        return little_endian ? qFromLittleEndian<quint32>(p) : qFromBigEndian<quint32>(p);
    }
};

} // namespace

int orientacion_exif(QByteArrayView tiff)
{
    LectorTiff lector{tiff};
    if (!lector.dentro(0, 8))
        return 1;
    if (tiff.startsWith("II"))
        lector.little_endian = true;
    else if (!tiff.startsWith("MM"))
        return 1;
    if (lector.u16(2) != 42)
        return 1;
    const qint64 ifd = lector.u32(4);
    if (!lector.dentro(ifd, 2))
        return 1;
    const int entradas = lector.u16(ifd);
    for (int i = 0; i < entradas; ++i) {
        // Each entry: tag, type, count, and the value itself when it fits in four bytes.
        const qint64 entrada = ifd + 2 + qint64{12} * i;
        if (!lector.dentro(entrada, 12))
            return 1;
        if (lector.u16(entrada) != 0x0112)
            continue;
        constexpr quint16 SHORT = 3;
        if (lector.u16(entrada + 2) != SHORT || lector.u32(entrada + 4) < 1)
            return 1;
        const int valor = lector.u16(entrada + 8);
        return valor >= 1 && valor <= 8 ? valor : 1;
    }
    return 1;
}

FragmentosPng leer_fragmentos_png(QByteArrayView datos)
{
    FragmentosPng fragmentos;
    if (!datos.startsWith(QByteArrayView("\x89PNG\r\n\x1a\n", 8)))
        return fragmentos;
    const auto* p = reinterpret_cast<const uchar*>(datos.data());
    for (qsizetype pos = 8; datos.size() - pos >= 8;) {
        const quint32 largo = qFromBigEndian<quint32>(p + pos);
        const QByteArrayView nombre(p + pos + 4, 4);
        if (nombre == "IDAT" || nombre == "IEND" || largo > 0x7FFFFFFFu)
            break;
        // A chunk whose data runs past the bytes ends the walk: a download cut short.
        if (datos.size() - pos - 8 < static_cast<qsizetype>(largo))
            break;
        const QByteArrayView contenido(p + pos + 8, static_cast<qsizetype>(largo));
        if (nombre == "sRGB")
            fragmentos.srgb = true;
        else if (nombre == "iCCP")
            fragmentos.iccp = true;
        else if (nombre == "gAMA")
            fragmentos.gama = true;
        else if (nombre == "cHRM")
            fragmentos.chrm = true;
        else if (nombre == "tRNS")
            fragmentos.trns = true;
        else if (nombre == "eXIf")
            fragmentos.orientacion = orientacion_exif(contenido);
        pos += 12 + static_cast<qsizetype>(largo);
    }
    return fragmentos;
}

} // namespace velmora
