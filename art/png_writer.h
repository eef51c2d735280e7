#pragma once

#include <QByteArray>
#include <QImage>

namespace velmora {

// `imagen` as a plain PNG: 8 bits a sample, RGBA when `con_alfa` (straight alpha) else RGB, not
// interlaced, and nothing but IHDR, IDAT and IEND, so that the simplest loader reads it. The
// pixels are compressed with zlib; the row filters and zlib's settings follow the kind of art
// (drawn or photographic), which keeps every PNG within a few percent of zlib level 9 over
// libpng's adaptive filters at a fraction of its time (bench_png_size). The console reads art
// over USB 1.1, so size is worth that choice. Empty for a null picture, or when memory runs out.
QByteArray codificar_png(const QImage& imagen, bool con_alfa);

} // namespace velmora
