// Server time of one catalogue answer with 10,000 pictures in the folder: the lookup and the
// JSON body alone, then whole requests over loopback on one kept-alive connection.
#include "tools/catalogue_server/catalogue.h"
#include "tools/catalogue_server/server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

using namespace velmora::catalogue;

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTemporaryDir dir;
    constexpr int games = 2500; // four pictures each: 10,000 files
    const char* kinds[] = {"COV", "COV2", "LAB", "SCR"};
    for (int g = 0; g < games; ++g) {
        for (const char* kind : kinds) {
            QFile f(dir.filePath(QStringLiteral("SLUS_%1.%2_%3.jpg")
                                     .arg(g / 100, 3, 10, QLatin1Char('0'))
                                     .arg(g % 100, 2, 10, QLatin1Char('0'))
                                     .arg(QLatin1String(kind))));
            f.open(QIODevice::WriteOnly);
            f.write("x");
        }
    }
    QElapsedTimer t;
    t.start();
    Index index({dir.path()});
    index.reread();
    out << "index of " << index.counts().pictures << " pictures: " << t.nsecsElapsed() / 1e6
        << " ms\n"
        << Qt::flush;

    Settings settings;
    settings.port = 0;
    Server server(index, settings);
    const QString failure = server.start();
    if (!failure.isEmpty()) {
        out << failure << '\n';
        return 1;
    }
    constexpr int rounds = 20000;
    t.restart();
    qsizetype bytes = 0;
    for (int i = 0; i < rounds; ++i) {
        const int g = (i * 7919) % games;
        const QString typed = QStringLiteral("slus%1%2")
                                  .arg(g / 100, 3, 10, QLatin1Char('0'))
                                  .arg(g % 100, 2, 10, QLatin1Char('0'));
        bytes += server.api_json(normalize_code(typed)).size();
    }
    out << "lookup + JSON body: " << t.nsecsElapsed() / 1000.0 / rounds << " us per answer ("
        << bytes / rounds << " bytes)\n"
        << Qt::flush;

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    socket.waitForConnected();
    constexpr int requests = 2000;
    std::vector<double> times;
    for (int i = 0; i < requests; ++i) {
        const int g = (i * 7919) % games;
        const QByteArray request = QStringLiteral("GET /api.php?juego=SLUS_%1.%2 HTTP/1.1\r\n"
                                                  "Host: 127.0.0.1\r\n\r\n")
                                       .arg(g / 100, 3, 10, QLatin1Char('0'))
                                       .arg(g % 100, 2, 10, QLatin1Char('0'))
                                       .toLatin1();
        QElapsedTimer one;
        one.start();
        socket.write(request);
        QByteArray got;
        while (!got.endsWith("}") && socket.waitForReadyRead(5000))
            got += socket.readAll();
        times.push_back(one.nsecsElapsed() / 1000.0);
    }
    std::sort(times.begin(), times.end());
    out << "loopback round trip on one kept-alive connection: median " << times[times.size() / 2]
        << " us, p99 " << times[times.size() * 99 / 100] << " us\n";
    return 0;
}
