#pragma once

#include <QByteArray>

namespace velmora {

// `datos` as a zlib stream (RFC 1950) of one deflate block (RFC 1951) with Huffman codes made
// for these bytes and no repeated-string matching. Rows of a filtered picture are mostly small
// differences with few long repeats, so this compresses them nearly as well as zlib's searching
// levels at many times the speed. Any inflater reads it.
QByteArray comprimir_solo_huffman(const QByteArray& datos);

} // namespace velmora
