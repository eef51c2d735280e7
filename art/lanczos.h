#pragma once

#include <QImage>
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
// Returns a null QImage when `imagen` is null, `tamano` is empty, or memory runs out.
QImage redimensionar_lanczos(const QImage& imagen, QSize tamano);

} // namespace velmora
