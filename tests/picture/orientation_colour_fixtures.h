#pragma once

// Pictures for the checks that decoding shows pictures upright and in sRGB: Exif orientations in
// JPEG APP1 segments and PNG eXIf chunks, a picture whose corners tell every turn and mirroring
// apart, a grid of colours tagged with a colour space, and colour profiles in both formats.

#include "tests/support/picture_fixtures.h"

#include <QByteArray>
#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace velmora::test {

// Exif data in TIFF form holding just an orientation tag, in either byte order.
inline QByteArray exif_con_orientacion(int orientacion, bool little_endian)
{
    const auto u16 = [little_endian](quint16 v) {
        QByteArray b(2, '\0');
        little_endian ? qToLittleEndian(v, b.data()) : qToBigEndian(v, b.data());
        return b;
    };
    const auto u32 = [little_endian](quint32 v) {
        QByteArray b(4, '\0');
        little_endian ? qToLittleEndian(v, b.data()) : qToBigEndian(v, b.data());
        return b;
    };
    // Header, offset of the first IFD; one entry (tag, SHORT, count 1, value); no next IFD.
    return QByteArray(little_endian ? "II" : "MM") + u16(42) + u32(8) + u16(1) + u16(0x0112) +
           u16(3) + u32(1) + u16(static_cast<quint16>(orientacion)) + u16(0) + u32(0);
}

// A JPEG with an Exif APP1 segment right after its start-of-image marker, as cameras write it.
inline QByteArray jpeg_con_orientacion(const QByteArray& jpeg, int orientacion, bool little_endian)
{
    const QByteArray segmento =
        QByteArray("Exif\0\0", 6) + exif_con_orientacion(orientacion, little_endian);
    QByteArray cabecera("\xFF\xE1\0\0", 4);
    qToBigEndian(static_cast<quint16>(segmento.size() + 2), cabecera.data() + 2);
    return jpeg.left(2) + cabecera + segmento + jpeg.mid(2);
}

// A PNG with an eXIf chunk right after its header.
inline QByteArray png_con_orientacion(const QByteArray& png, int orientacion, bool little_endian)
{
    return png.left(33) + fragmento("eXIf", exif_con_orientacion(orientacion, little_endian)) +
           png.mid(33);
}

// The quadrants of the picture the orientation cases store sideways.
inline constexpr QRgb ROJO = 0xFFDC1E1E;
inline constexpr QRgb VERDE = 0xFF1EB41E;
inline constexpr QRgb AZUL = 0xFF1E1EDC;
inline constexpr QRgb AMARILLO = 0xFFE6DC1E;

// A picture as stored (400×300 unless said): red top left, green top right, blue bottom left,
// yellow bottom right.
inline QImage cuadrantes(QSize tamano = QSize(400, 300))
{
    QImage imagen(tamano, QImage::Format_RGB32);
    const int mitad_x = tamano.width() / 2;
    const int mitad_y = tamano.height() / 2;
    for (int y = 0; y < imagen.height(); ++y) {
        auto* fila = reinterpret_cast<QRgb*>(imagen.scanLine(y));
        for (int x = 0; x < imagen.width(); ++x)
            fila[x] = y < mitad_y ? (x < mitad_x ? ROJO : VERDE) : (x < mitad_x ? AZUL : AMARILLO);
    }
    return imagen;
}

// The colour grid that tests/picture/fixtures/make_colour_expectations.py describes: CELDAS×CELDAS
// cells of LADO_CELDA pixels, cell (i, j) of colour (N[i], N[j], N[(i + 2j) % CELDAS]). Cells of
// 16×16 are whole blocks of a JPEG's subsampled colour, so a JPEG keeps them flat.
inline constexpr int NIVELES[] = {0, 40, 90, 140, 200, 255};
inline constexpr int CELDAS = 6;
inline constexpr int LADO_CELDA = 16;

inline QRgb color_de_celda(int i, int j)
{
    return qRgb(NIVELES[i], NIVELES[j], NIVELES[(i + 2 * j) % CELDAS]);
}

inline QImage rejilla_de_colores(const QColorSpace& espacio)
{
    QImage imagen(CELDAS * LADO_CELDA, CELDAS * LADO_CELDA, QImage::Format_RGB32);
    for (int y = 0; y < imagen.height(); ++y) {
        for (int x = 0; x < imagen.width(); ++x)
            imagen.setPixel(x, y, color_de_celda(x / LADO_CELDA, y / LADO_CELDA));
    }
    if (espacio.isValid())
        imagen.setColorSpace(espacio);
    return imagen;
}

// The sRGB colours that LittleCMS (Pillow's ImageCms) gives for the grid's cells in row order,
// when tagged with `espacio` ("Adobe RGB", "ProPhoto RGB"); see the script beside the fixture.
inline QList<QRgb> colores_esperados(const QString& espacio)
{
    QFile archivo(QFINDTESTDATA("fixtures/colour_expectations.json"));
    if (!archivo.open(QIODevice::ReadOnly))
        qFatal("fixtures/colour_expectations.json cannot be read");
    const QJsonArray celdas = QJsonDocument::fromJson(archivo.readAll())[espacio].toArray();
    QList<QRgb> colores;
    for (const QJsonValue& celda : celdas) {
        const QJsonArray c = celda.toArray();
        colores.append(qRgb(c[0].toInt(), c[1].toInt(), c[2].toInt()));
    }
    if (colores.size() != CELDAS * CELDAS)
        qFatal("fixtures/colour_expectations.json has no grid for %s", qPrintable(espacio));
    return colores;
}

// The largest difference of one channel between each cell's centre in `imagen` (the grid at
// any scale) and its colour in `colores`, naming the cell.
inline QString compara_celdas(const QImage& imagen, const QList<QRgb>& colores, int tolerancia)
{
    const double lado = double(imagen.width()) / CELDAS;
    for (int j = 0; j < CELDAS; ++j) {
        for (int i = 0; i < CELDAS; ++i) {
            const QRgb p = imagen.pixel(int((i + 0.5) * lado), int((j + 0.5) * lado));
            const QRgb e = colores[j * CELDAS + i];
            const int d = std::max({std::abs(qRed(p) - qRed(e)), std::abs(qGreen(p) - qGreen(e)),
                                    std::abs(qBlue(p) - qBlue(e))});
            if (d > tolerancia) {
                return QStringLiteral("cell %1,%2 is %3,%4,%5, expected %6,%7,%8")
                    .arg(i)
                    .arg(j)
                    .arg(qRed(p))
                    .arg(qGreen(p))
                    .arg(qBlue(p))
                    .arg(qRed(e))
                    .arg(qGreen(e))
                    .arg(qBlue(e));
            }
        }
    }
    return {};
}

// Where a picture's corners differ from `esquinas` (top left, top right, bottom left, bottom
// right) by more than `tolerancia` in a channel, looked at `margen` pixels in from each edge.
inline QString compara_esquinas(const QImage& imagen, const QList<QRgb>& esquinas, int margen,
                                int tolerancia)
{
    const int der = imagen.width() - 1 - margen;
    const int aba = imagen.height() - 1 - margen;
    const QPoint puntos[] = {{margen, margen}, {der, margen}, {margen, aba}, {der, aba}};
    for (int k = 0; k < 4; ++k) {
        const QRgb p = imagen.pixel(puntos[k]);
        const QRgb e = esquinas[k];
        if (std::max({std::abs(qRed(p) - qRed(e)), std::abs(qGreen(p) - qGreen(e)),
                      std::abs(qBlue(p) - qBlue(e))}) > tolerancia) {
            return QStringLiteral("corner %1 is #%2, expected #%3")
                .arg(k)
                .arg(p & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                .arg(e & 0xFFFFFF, 6, 16, QLatin1Char('0'));
        }
    }
    return {};
}

// The head of a CMYK output profile: Qt parses RGB profiles only, so it applies none of it.
inline QByteArray perfil_cmyk()
{
    QByteArray icc(132, '\0');
    qToBigEndian<quint32>(132, icc.data());
    icc.replace(12, 4, "prtr").replace(16, 4, "CMYK").replace(20, 4, "Lab ").replace(36, 4, "acsp");
    return icc;
}

inline QByteArray jpeg_con_perfil(const QByteArray& jpeg, const QByteArray& icc)
{
    // Name, then this segment's number and the count of segments the profile is split into.
    const QByteArray segmento = QByteArray("ICC_PROFILE\0\x01\x01", 14) + icc;
    QByteArray cabecera("\xFF\xE2\0\0", 4);
    qToBigEndian(static_cast<quint16>(segmento.size() + 2), cabecera.data() + 2);
    return jpeg.left(2) + cabecera + segmento + jpeg.mid(2);
}

inline QByteArray png_con_fragmento(const QByteArray& png, const QByteArray& tipo,
                                    const QByteArray& datos)
{
    return png.left(33) + fragmento(tipo, datos) + png.mid(33);
}

// A profile in a PNG's iCCP chunk: name, compression method, zlib stream.
inline QByteArray png_con_perfil(const QByteArray& png, const QByteArray& icc)
{
    return png_con_fragmento(png, "iCCP", QByteArray("perfil\0\0", 8) + qCompress(icc).mid(4));
}

// The grid's colours when stored with a plain power-law gamma and shown in sRGB.
inline QList<QRgb> colores_de_gamma(double gamma)
{
    const auto canal = [gamma](int v) {
        const double lineal = std::pow(v / 255.0, gamma);
        const double srgb =
            lineal <= 0.0031308 ? 12.92 * lineal : 1.055 * std::pow(lineal, 1 / 2.4) - 0.055;
        return int(std::lround(srgb * 255));
    };
    QList<QRgb> colores;
    for (int j = 0; j < CELDAS; ++j) {
        for (int i = 0; i < CELDAS; ++i) {
            const QRgb c = color_de_celda(i, j);
            colores.append(qRgb(canal(qRed(c)), canal(qGreen(c)), canal(qBlue(c))));
        }
    }
    return colores;
}

inline QList<QRgb> colores_guardados()
{
    QList<QRgb> colores;
    for (int j = 0; j < CELDAS; ++j) {
        for (int i = 0; i < CELDAS; ++i)
            colores.append(color_de_celda(i, j));
    }
    return colores;
}

} // namespace velmora::test
