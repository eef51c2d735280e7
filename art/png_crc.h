#pragma once

#include <QtGlobal>

namespace velmora {

// The CRC-32 that PNG chunks carry over their type and data.
quint32 crc_png(const uchar* datos, qsizetype largo);

// The same, continued from a CRC already computed over the bytes before `datos`.
quint32 crc_png(quint32 anterior, const uchar* datos, qsizetype largo);

} // namespace velmora
