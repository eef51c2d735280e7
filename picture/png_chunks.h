#pragma once

#include <QByteArrayView>

namespace velmora {

// What the chunks of a PNG that come before its pixel data say about showing it. Only what Qt's
// PNG reader leaves to us, or what decides whether the bytes may be kept as they are, is read.
struct FragmentosPng
{
    bool srgb = false; // an sRGB chunk: the pixels are sRGB whatever else is there
    bool iccp = false; // an embedded ICC profile
    bool gama = false; // gAMA
    bool chrm = false; // cHRM
    bool trns = false; // tRNS: a key colour (or a palette's alphas)
    // The Exif orientation (1 to 8) of an eXIf chunk; 1 when there is none or it cannot be read.
    // Qt's reader ignores eXIf, while browsers and viewers turn the picture as it says.
    int orientacion = 1;

    // Whether the chunks say anything about colour beyond plain sRGB.
    bool describen_color() const { return !srgb && (iccp || gama || chrm); }
};

// Walks the chunks of `datos` from the signature up to the first IDAT (or as far as the bytes
// go); CRCs are not checked. Bytes that are no PNG give the defaults.
FragmentosPng leer_fragmentos_png(QByteArrayView datos);

// The orientation tag (0x0112) of the first IFD of Exif data in TIFF form ("II" or "MM", 42,
// offset of the IFD), as an eXIf chunk or a JPEG's APP1 segment after "Exif\0\0" holds it: 1 to
// 8, or 1 when it is missing, out of range or the data is malformed.
int orientacion_exif(QByteArrayView tiff);

} // namespace velmora
