// Why http_get has a connection engine of its own rather than Qt's QNetworkAccessManager: Qt
// 6.4's manager sometimes hands over a chunked body cut before its last chunk as a whole answer,
// and a picture cut short must never take the place of a good one. A single try nearly always
// comes out right, so this asks many times, for each place a cut can fall, and says how often
// Qt took a cut body for whole. It reports, and does not fail, either way: when a later Qt never
// does, it says so, and the engine can give way behind http_get (whose own 25 tries a cut in
// test_http_get must all fail).
#include "tests/support/test_http_server.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QtTest>

using namespace velmora::test;

class TestQnamCanary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void qtTakesACutChunkedBodyForWhole()
    {
        constexpr int INTENTOS = 40;
        const QByteArray cuerpo(3000, 'z');
        const QList<QPair<const char*, Route::Cut>> cortes = {
            {"at a chunk boundary", Route::Cut::AtBoundary},
            {"right after a chunk's data", Route::Cut::AfterChunkData},
            {"inside a chunk", Route::Cut::InsideChunk},
        };
        TestHttpServer server;
        QVERIFY(server.listening());
        QNetworkAccessManager manager;
        int enteras_en_total = 0;
        for (const auto& [nombre, corte] : cortes) {
            server.setRoute("/pic", Route::chunkedCut(cuerpo, 3, corte, std::chrono::milliseconds(30)));
            int enteras = 0;
            for (int intento = 0; intento < INTENTOS; ++intento) {
                QNetworkRequest peticion(server.url(QStringLiteral("/pic")));
                peticion.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
                QNetworkReply* respuesta = manager.get(peticion);
                QEventLoop espera;
                connect(respuesta, &QNetworkReply::finished, &espera, &QEventLoop::quit);
                QTimer::singleShot(10000, &espera, &QEventLoop::quit);
                espera.exec();
                QVERIFY2(respuesta->isFinished(), "Qt gave no answer in 10 s");
                if (respuesta->error() == QNetworkReply::NoError)
                    ++enteras;
                respuesta->deleteLater();
            }
            qInfo("Qt %s, chunked body cut %s: taken for whole %d times in %d", qVersion(), nombre,
                  enteras, INTENTOS);
            enteras_en_total += enteras;
        }
        if (enteras_en_total == 0) {
            qWarning("Qt %s took no cut chunked body for whole in %d tries: the connection engine "
                     "behind http_get may give way to QNetworkAccessManager",
                     qVersion(), INTENTOS * int(cortes.size()));
        }
    }
};

QTEST_GUILESS_MAIN(TestQnamCanary)
#include "test_qnam_canary.moc"
