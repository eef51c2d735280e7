#pragma once

#include <QImage>
#include <QRectF>
#include <QSize>

namespace velmora {

// Resizes `imagen` to exactly `tamano` with a separable Lanczos filter of radius 3, without
// keeping the aspect ratio. When shrinking, the filter is widened by the shrink factor so that
// every source pixel contributes; weights are normalised per output pixel and kept as 22-bit
// fixed-point integers; the horizontal pass runs first and its result is rounded and clamped to
// 8 bits before the vertical pass. This is the arithmetic of Pillow's LANCZOS resize, the
// reference our output is checked against, so both give the same pixels.
//
// Pictures with an alpha channel are resampled premultiplied, so that the colour hidden in
// transparent pixels does not bleed into visible neighbours, and come back with straight alpha
// (Pillow's rules: premultiply rounded, unpremultiply truncated). The 32-bit formats RGB32,
// ARGB32, RGBX8888 and RGBA8888 keep their format; any other comes back as ARGB32 when it has
// alpha and RGB32 when it has none. Only QImage is used, so workers may call this.
//
// Why ours: Qt has no Lanczos filter (its smooth scaling is a cheaper area/bilinear average,
// softer on covers), and Pillow's is the look the art is judged by; test_lanczos holds our
// output against Pillow's own pictures (tools/make_lanczos_fixtures.py). The cost, measured in
// bench_picture_scaling on a 1920x1080 background to 640x480: about twice Qt's smooth scaling
// (3.5 ms against 1.6 ms on an idle 2-core machine). The vector passes: the plain loops take about
// 1.5 times as long as SSE2, and AVX2 saves another 5 to 8 %
// (BM_LanczosPathBackground1920x1080To640x480); test_lanczos checks all three give the same
// pixels.
//
// Returns a null QImage when `imagen` is null, `tamano` is empty, or memory runs out.
// Large pictures are split into bands of rows that run on several threads; the call returns
// when all are done.
QImage redimensionar_lanczos(const QImage& imagen, QSize tamano);

// The same for the area `zona` of `imagen`, in source pixels with fractions allowed, as Pillow's
// resize with a box: output pixel i across is centred on zona.left() + (i + 0.5) *
// zona.width() / tamano.width() (likewise down), and the filter also reads the source pixels
// just outside the area, up to the picture's edges. A picture decoded at a reduced scale, whose
// last column and row stand for only part of a pixel's width, resizes exactly this way. Null
// also when `zona` is empty or reaches outside the picture.
QImage redimensionar_lanczos(const QImage& imagen, QSize tamano, const QRectF& zona);

namespace detalle {
// The ways the same resize can run: plain loops, SSE2 (every x86-64), AVX2 (chosen at run time
// when the processor has it). All give identical pixels; redimensionar_lanczos takes the fastest
// this machine has. Tests run each one, since otherwise only one of them would ever be checked.
enum class CaminoLanczos
{
    Escalar,
    Sse2,
    Avx2,
};
bool camino_lanczos_disponible(CaminoLanczos camino);
// Null when `camino` is not available here. A null `zona` is the whole picture.
QImage redimensionar_lanczos_por(const QImage& imagen, QSize tamano, CaminoLanczos camino,
                                 const QRectF& zona = QRectF());
} // namespace detalle

} // namespace velmora
