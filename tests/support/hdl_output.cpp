#include "tests/support/hdl_output.h"

namespace velmora::test {

namespace {

QByteArray padLeft(const QByteArray& text, int width)
{
    return QByteArray(qMax(0, width - int(text.size())), ' ') + text;
}

QByteArray padRight(const QByteArray& text, int width)
{
    return text + QByteArray(qMax(0, width - int(text.size())), ' ');
}

QByteArray lineEnd()
{
#ifdef Q_OS_WIN
    return "\r\n";
#else
    return "\n";
#endif
}

} // namespace

QByteArray tocLine(const TocGame& game)
{
    return padRight(game.type, 3) + ' ' + padLeft(QByteArray::number(game.sizeKb), 7) + "KB " +
           padLeft(game.flags, 15) + ' ' + padRight(game.dma, 3) + ' ' + padRight(game.code, 12) +
           ' ' + game.name;
}

QByteArray tocOutput(const QList<TocGame>& games)
{
    const QByteArray end = lineEnd();
    QByteArray out = "type     size flags           dma startup      name" + end;
    quint64 usedKb = 0;
    for (const TocGame& g : games) {
        out += tocLine(g) + end;
        usedKb += g.sizeKb;
    }
    const quint64 usedMb = (usedKb + 1023) / 1024;
    out += "total 4096MB, used " + QByteArray::number(usedMb) + "MB, available " +
           QByteArray::number(4096 - qMin<quint64>(usedMb, 4096)) + "MB" + end;
    return out;
}

QByteArray queryOutput(const QList<QueryDrive>& drives)
{
    QByteArray out = "Hard drives:\r\n";
    for (int i = 0; i < drives.size(); ++i) {
        out +=
            "\thdd" + QByteArray::number(i) + ": " + QByteArray::number(drives[i].sizeMb) + " MB";
        if (drives[i].ps2)
            out += ", formatted Playstation 2 HDD";
        out += "\r\n";
    }
    out += "\r\n\r\nOptical drives:\r\n\tcd0: (no media)\r\n";
    return out;
}

} // namespace velmora::test
