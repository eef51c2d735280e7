#pragma once

#include <QByteArray>
#include <QImage>

namespace velmora {

// `imagen` as a plain PNG: 8 bits a sample, RGBA when `con_alfa` (straight alpha) else RGB, not
// interlaced, and nothing but IHDR, IDAT and IEND, so that the simplest loader reads it. Empty
// for a null picture, or when memory runs out. The console reads art over USB 1.1, so size is
// worth work here.
//
// Why not plain zlib over libpng-style filters: the row filters and the compression follow the
// kind of art. Drawn art goes to zlib (repeating rows unfiltered, the rest adaptive); art in
// between keeps adaptive filters with Z_RLE; photographs are Paeth-filtered and coded with
// Huffman codes alone (comprimir_solo_huffman), and a picture that still comes out between one
// and three bits a byte is tried with zlib level 7 too, the smaller kept. The trade, measured
// against zlib level 9 over adaptive filters (bench_png_size; test_png_writer reads every kind
// back pixel for pixel): photographs 1.01 to 1.05 times its size, flat art and screenshots 0.68
// to 0.85, a smooth gradient 1.09; and the whole conversion of a 1280x720 JPEG background takes
// 1.9 times its decode where zlib for photographs took 3.7 (bench_frontend_picture).
QByteArray codificar_png(const QImage& imagen, bool con_alfa);

} // namespace velmora
