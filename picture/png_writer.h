#pragma once

#include <QByteArray>
#include <QImage>

namespace velmora {

// `imagen` as a plain PNG: 8 bits a sample, RGBA when `con_alfa` (straight alpha) else RGB, not
// interlaced, and nothing but IHDR, IDAT and IEND, so that the simplest loader reads it. The
// row filters and the compression follow the kind of art: drawn art goes to zlib, photographs
// to Huffman codes alone (comprimir_solo_huffman), which keeps every PNG within a few percent of
// zlib level 9 over libpng's adaptive filters (bench_png_size) and a conversion within twice
// the decode (bench_frontend_picture). The console reads art over USB 1.1, so size is worth
// it. Empty for a null picture, or when memory runs out.
QByteArray codificar_png(const QImage& imagen, bool con_alfa);

} // namespace velmora
