#pragma once

#include <QByteArray>
#include <QList>

namespace velmora::test {

// One game as the hard-disk tool's `hdl_toc` prints it.
struct TocGame
{
    QByteArray code;         // SLUS_200.62
    QByteArray name;         // the bytes as installed
    QByteArray flags = "0";  // "0", "2", "1+3" ...
    QByteArray type = "DVD"; // "DVD" or "CD"
    QByteArray dma = "*u4";  // "*u4", "*m2", or empty when unknown
    quint32 sizeKb = 4194304;
};

// One game line in the tool's columns: type, size, flags right-aligned in 15 columns, transfer
// mode, the code padded to 12 (two blanks before the name), the name. No line end.
QByteArray tocLine(const TocGame& game);

// The whole `hdl_toc` output: heading, game lines, totals; CR LF on Windows as the tool's text
// mode writes it, LF elsewhere.
QByteArray tocOutput(const QList<TocGame>& games);

// One physical drive as the Windows tool's `query` lists it.
struct QueryDrive
{
    int sizeMb = 500107;
    bool ps2 = true;
};

// The Windows tool's whole `query` output: "Hard drives:", one "\thddN: S MB" line per drive
// counting from hdd0:, ", formatted Playstation 2 HDD" after a PlayStation 2 disk, then the
// optical drives; CR LF line ends.
QByteArray queryOutput(const QList<QueryDrive>& drives);

} // namespace velmora::test
