#pragma once

#include <QByteArray>
#include <QImage>

namespace velmora {

// `imagen` as a plain PNG: 8 bits a sample, RGBA when `con_alfa` (straight alpha) else RGB, not
// interlaced, and nothing but IHDR, IDAT and IEND, so that the simplest loader reads it. Rows
// are Paeth-filtered and deflated with Huffman codes alone (comprimir_solo_huffman), which
// costs little more than the copy. Empty for a null picture, or when memory runs out.
QByteArray codificar_png(const QImage& imagen, bool con_alfa);

} // namespace velmora
