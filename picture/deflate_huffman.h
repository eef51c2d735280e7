#pragma once

#include <QByteArray>

namespace velmora {

// `datos` as a zlib stream (RFC 1950) of one deflate block (RFC 1951) with Huffman codes made
// for these bytes and no repeated-string matching. The PNG writer uses it for photographs: their
// filtered rows are small differences that no match search finds repeats in, so zlib at any
// level or strategy comes out no smaller (within 2 % on the pictures of bench_png_size), and
// zlib's own Huffman-only mode spends about five times as long on them (bench_frontend_picture:
// the background's conversion 1.9 times its decode against 3.7 with zlib). Drawn art, which
// repeats, goes to zlib. Any inflater reads it (test_deflate_huffman inflates it with zlib).
QByteArray comprimir_solo_huffman(const QByteArray& datos);

} // namespace velmora
