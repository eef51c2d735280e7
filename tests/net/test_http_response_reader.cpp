// The response reader on its own: bytes in, framing decisions out. Every case is read twice,
// once as one block and once in small pieces (a byte at a time where the case is short), since a
// socket may cut the bytes anywhere and the verdict must not depend on where.
#include "net/http_response_reader.h"

#include <QTest>

#include <algorithm>

using namespace velmora::http;
using Estado = LectorRespuesta::Estado;

Q_DECLARE_METATYPE(velmora::http::LectorRespuesta::Estado)
Q_DECLARE_METATYPE(velmora::http::LectorRespuesta::Cierre)

namespace {

struct Lectura
{
    Estado estado;
    RespuestaGet respuesta;
    bool persistente;
    qint64 inactividad; // -1: none announced
    QByteArray resto;   // bytes left after the answer
};

// Feeds `bytes` in pieces of `pieza` bytes, as a connection would, then ends the data if asked.
Lectura leer(const QByteArray& bytes, qsizetype pieza, bool cierra, qint64 limite)
{
    LectorRespuesta lector(limite);
    QByteArray entrada;
    for (qsizetype i = 0; i < bytes.size(); i += pieza) {
        entrada += bytes.mid(i, pieza);
        lector.consumir(entrada);
        if (lector.estado() == Estado::Completa || lector.estado() == Estado::Fallida) {
            entrada += bytes.mid(i + pieza);
            break;
        }
    }
    if (cierra && lector.estado() != Estado::Completa && lector.estado() != Estado::Fallida)
        lector.fin_de_datos();
    const auto inactividad = lector.inactividad_anunciada();
    return {lector.estado(), lector.respuesta(), lector.persistente(),
            inactividad ? qint64(inactividad->count()) : -1, entrada};
}

constexpr qint64 LIMITE = 1024;

} // namespace

class TestHttpResponseReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void framing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("cierra"); // the connection ends after the bytes
        QTest::addColumn<qint64>("limite");
        QTest::addColumn<Estado>("estado");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("cuerpo");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("persistente");
        QTest::addColumn<bool>("hasta_cierre");
        QTest::addColumn<QByteArray>("resto");

        const QByteArray ok = "HTTP/1.1 200 OK\r\n";
        const QByteArray fragmentado = ok + "Transfer-Encoding: chunked\r\n\r\n";
        const QString mas_largo = QStringLiteral("fragmento más largo de lo anunciado");
        const QString limite = QStringLiteral("La respuesta supera el límite de 1024 bytes");
        const QString estado_no_valido = QStringLiteral("línea de estado no válida");
        const QString longitud_no_valida = QStringLiteral("Content-Length no válido");
        const QByteArray grande(LIMITE + 1, 'x');

        // Content-Length
        QTest::newRow("length, whole")
            << ok + "Content-Length: 5\r\n\r\nhello" << false << LIMITE << Estado::Completa << 200
            << QByteArray("hello") << QString() << true << false << QByteArray();
        QTest::newRow("length, next answer left for later")
            << ok + "Content-Length: 2\r\n\r\nokHTTP/1.1" << false << LIMITE << Estado::Completa
            << 200 << QByteArray("ok") << QString() << true << false << QByteArray("HTTP/1.1");
        QTest::newRow("length, cut by the close")
            << ok + "Content-Length: 10\r\n\r\nhello" << true << LIMITE << Estado::Fallida << 200
            << QByteArray() << QStringLiteral("respuesta incompleta: llegaron 5 de 10 bytes")
            << true << false << QByteArray();
        QTest::newRow("length, still coming")
            << ok + "Content-Length: 10\r\n\r\nhello" << false << LIMITE << Estado::Cuerpo << 200
            << QByteArray("hello") << QString() << true << false << QByteArray();
        QTest::newRow("length zero") << ok + "Content-Length: 0\r\n\r\n"
                                     << false << LIMITE << Estado::Completa << 200 << QByteArray()
                                     << QString() << true << false << QByteArray();
        QTest::newRow("length repeated alike")
            << ok + "Content-Length: 2, 2\r\nContent-Length: 2\r\n\r\nok" << false << LIMITE
            << Estado::Completa << 200 << QByteArray("ok") << QString() << true << false
            << QByteArray();
        QTest::newRow("length repeated unlike")
            << ok + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nok" << false << LIMITE
            << Estado::Fallida << 200 << QByteArray() << longitud_no_valida << true << false
            << QByteArray("ok");
        QTest::newRow("length with a sign")
            << ok + "Content-Length: +2\r\n\r\nok" << false << LIMITE << Estado::Fallida << 200
            << QByteArray() << longitud_no_valida << true << false << QByteArray("ok");
        QTest::newRow("length negative")
            << ok + "Content-Length: -1\r\n\r\n"
            << false << LIMITE << Estado::Fallida << 200 << QByteArray() << longitud_no_valida
            << true << false << QByteArray();
        QTest::newRow("length empty") << ok + "Content-Length:\r\n\r\n"
                                      << false << LIMITE << Estado::Fallida << 200 << QByteArray()
                                      << longitud_no_valida << true << false << QByteArray();
        QTest::newRow("length over the limit")
            << ok + "Content-Length: 1025\r\n\r\n"
            << false << LIMITE << Estado::Fallida << 200 << QByteArray() << limite << true << false
            << QByteArray();
        QTest::newRow("length at the limit")
            << ok + "Content-Length: 1024\r\n\r\n" + QByteArray(LIMITE, 'x') << false << LIMITE
            << Estado::Completa << 200 << QByteArray(LIMITE, 'x') << QString() << true << false
            << QByteArray();

        // Chunks
        QTest::newRow("chunks, whole with extension and trailer")
            << fragmentado + "5\r\nhello\r\n6;nombre=valor\r\n world\r\n0\r\nX-Fin: 1\r\n\r\n"
            << false << LIMITE << Estado::Completa << 200 << QByteArray("hello world") << QString()
            << true << false << QByteArray();
        QTest::newRow("chunks, hexadecimal sizes")
            << fragmentado + "A\r\n0123456789\r\n0\r\n\r\n"
            << false << LIMITE << Estado::Completa << 200 << QByteArray("0123456789") << QString()
            << true << false << QByteArray();
        QTest::newRow("chunks, cut before the last")
            << fragmentado + "5\r\nhello\r\n"
            << true << LIMITE << Estado::Fallida << 200 << QByteArray()
            << QStringLiteral(
                   "respuesta incompleta: la conexión se cerró antes del último fragmento")
            << true << false << QByteArray();
        QTest::newRow("chunks, cut inside the trailer")
            << fragmentado + "5\r\nhello\r\n0\r\n"
            << true << LIMITE << Estado::Fallida << 200 << QByteArray()
            << QStringLiteral(
                   "respuesta incompleta: la conexión se cerró antes del último fragmento")
            << true << false << QByteArray();
        QTest::newRow("chunk longer than announced")
            << fragmentado + "3\r\nhello\r\n0\r\n\r\n"
            << false << LIMITE << Estado::Fallida << 200 << QByteArray() << mas_largo << true
            << false << QByteArray("lo\r\n0\r\n\r\n");
        QTest::newRow("chunk size not hexadecimal")
            << fragmentado + "zz\r\n"
            << false << LIMITE << Estado::Fallida << 200 << QByteArray()
            << QStringLiteral("tamaño de fragmento no válido") << true << false << QByteArray();
        QTest::newRow("chunk size with a sign")
            << fragmentado + "+5\r\nhello\r\n"
            << false << LIMITE << Estado::Fallida << 200 << QByteArray()
            << QStringLiteral("tamaño de fragmento no válido") << true << false
            << QByteArray("hello\r\n");
        QTest::newRow("chunks over the limit")
            << fragmentado + "400\r\n" + QByteArray(LIMITE, 'x') + "\r\n1\r\nx\r\n0\r\n\r\n"
            << false << LIMITE << Estado::Fallida << 200 << QByteArray() << limite << true << false
            << QByteArray("x\r\n0\r\n\r\n");
        QTest::newRow("chunks and a length: the length is ignored, the connection goes")
            << ok + "Content-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"
            << false << LIMITE << Estado::Completa << 200 << QByteArray("ok") << QString() << false
            << false << QByteArray();
        QTest::newRow("chunk sizes with many leading zeros")
            << fragmentado + "000000000000000000000005\r\nhello\r\n00000000000000000000\r\n\r\n"
            << false << LIMITE << Estado::Completa << 200 << QByteArray("hello") << QString()
            << true << false << QByteArray();
        QTest::newRow("trailer of too many fields")
            << fragmentado + "2\r\nok\r\n0\r\n" + QByteArray("X-Campo: 1\r\n").repeated(101) +
                   "\r\n"
            << false << LIMITE << Estado::Fallida << 200 << QByteArray()
            << QStringLiteral("demasiados campos tras el último fragmento") << true << false
            << QByteArray("\r\n");
        QTest::newRow("transfer coding other than chunked")
            << ok + "Transfer-Encoding: gzip, chunked\r\n\r\n"
            << false << LIMITE << Estado::Fallida << 200 << QByteArray()
            << QStringLiteral("codificación de transferencia no admitida") << true << false
            << QByteArray();

        // Until the close
        QTest::newRow("until the close, ended")
            << ok + "\r\nevery byte" << true << LIMITE << Estado::Completa << 200
            << QByteArray("every byte") << QString() << false << true << QByteArray();
        QTest::newRow("until the close, still open")
            << ok + "\r\nevery byte" << false << LIMITE << Estado::Cuerpo << 200
            << QByteArray("every byte") << QString() << false << false << QByteArray();
        QTest::newRow("until the close, over the limit")
            << ok + "\r\n" + grande << true << LIMITE << Estado::Fallida << 200 << QByteArray()
            << limite << false << false << QByteArray();

        // Status line, header and what they decide
        QTest::newRow("closed before any byte")
            << QByteArray() << true << LIMITE << Estado::Fallida << 0 << QByteArray()
            << QStringLiteral("la conexión se cerró antes de la respuesta") << false << false
            << QByteArray();
        QTest::newRow("closed inside the header")
            << ok + "Content-Len" << true << LIMITE << Estado::Fallida << 0 << QByteArray()
            << QStringLiteral("la conexión se cerró antes de la respuesta") << false << false
            << QByteArray(ok + "Content-Len");
        QTest::newRow("line ends without CR")
            << QByteArray("HTTP/1.1 200 OK\nContent-Length: 2\n\nok") << false << LIMITE
            << Estado::Completa << 200 << QByteArray("ok") << QString() << true << false
            << QByteArray();
        QTest::newRow("status without a reason")
            << QByteArray("HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n") << false << LIMITE
            << Estado::Completa << 200 << QByteArray() << QString() << true << false
            << QByteArray();
        QTest::newRow("not HTTP/1")
            << QByteArray("HTTP/2 200 OK\r\n\r\n") << false << LIMITE << Estado::Fallida << 0
            << QByteArray() << estado_no_valido << false << false << QByteArray();
        QTest::newRow("status not three digits")
            << QByteArray("HTTP/1.1 2000 OK\r\n\r\n") << false << LIMITE << Estado::Fallida << 0
            << QByteArray() << estado_no_valido << false << false << QByteArray();
        QTest::newRow("status above 599")
            << QByteArray("HTTP/1.1 600 Raro\r\nContent-Length: 0\r\n\r\n") << false << LIMITE
            << Estado::Fallida << 0 << QByteArray() << estado_no_valido << false << false
            << QByteArray();
        QTest::newRow("white space before a field's colon")
            << ok + "Content-Length : 2\r\n\r\nok" << false << LIMITE << Estado::Fallida << 0
            << QByteArray() << QStringLiteral("campo de cabecera no válido") << false << false
            << QByteArray("ok");
        QTest::newRow("status below 100")
            << QByteArray("HTTP/1.1 099 Raro\r\n\r\n") << false << LIMITE << Estado::Fallida << 0
            << QByteArray() << estado_no_valido << false << false << QByteArray();
        QTest::newRow("folded field")
            << ok + "X-Uno: a\r\n b\r\nContent-Length: 0\r\n\r\n"
            << false << LIMITE << Estado::Fallida << 0 << QByteArray()
            << QStringLiteral("campo de cabecera no válido") << false << false << QByteArray();
        QTest::newRow("interim answers before the real one")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>"
                          "\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 1\r\n\r\nx")
            << false << LIMITE << Estado::Completa << 404 << QByteArray("x") << QString() << true
            << false << QByteArray();
        QTest::newRow("interim answers past their number")
            << QByteArray("HTTP/1.1 102 Processing\r\n\r\n").repeated(17) + ok +
                   "Content-Length: 0\r\n\r\n"
            << false << LIMITE << Estado::Fallida << 0 << QByteArray()
            << QStringLiteral("demasiadas respuestas provisionales (1xx)") << false << false
            << QByteArray(ok + "Content-Length: 0\r\n\r\n");
        QTest::newRow("switching protocols")
            << QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n") << false
            << LIMITE << Estado::Fallida << 0 << QByteArray()
            << QStringLiteral("el servidor quiso cambiar de protocolo") << false << false
            << QByteArray();
        QTest::newRow("no content: nothing after the header belongs to it")
            << QByteArray("HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello") << false
            << LIMITE << Estado::Completa << 204 << QByteArray() << QString() << true << false
            << QByteArray("hello");
        QTest::newRow("not modified") << QByteArray("HTTP/1.1 304 Not Modified\r\n\r\n") << false
                                      << LIMITE << Estado::Completa << 304 << QByteArray()
                                      << QString() << true << false << QByteArray();
        QTest::newRow("compressed without asking")
            << ok + "Content-Encoding: gzip\r\nContent-Length: 2\r\n\r\nok" << false << LIMITE
            << Estado::Fallida << 200 << QByteArray()
            << QStringLiteral("contenido codificado como gzip sin pedirlo") << true << false
            << QByteArray("ok");
        QTest::newRow("identity coding is no coding")
            << ok + "Content-Encoding: identity\r\nContent-Length: 2\r\n\r\nok" << false << LIMITE
            << Estado::Completa << 200 << QByteArray("ok") << QString() << true << false
            << QByteArray();
        QTest::newRow("HTTP/1.1 that closes")
            << ok + "Connection: Close\r\nContent-Length: 2\r\n\r\nok" << false << LIMITE
            << Estado::Completa << 200 << QByteArray("ok") << QString() << false << false
            << QByteArray();
        QTest::newRow("HTTP/1.0 closes unless asked")
            << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok") << false << LIMITE
            << Estado::Completa << 200 << QByteArray("ok") << QString() << false << false
            << QByteArray();
        QTest::newRow("HTTP/1.0 kept alive")
            << QByteArray("HTTP/1.0 200 OK\r\nConnection: x, Keep-Alive\r\nContent-Length: 2"
                          "\r\n\r\nok")
            << false << LIMITE << Estado::Completa << 200 << QByteArray("ok") << QString() << true
            << false << QByteArray();
        // Transfer codings came with HTTP/1.1: in an HTTP/1.0 answer nothing after it is trusted.
        QTest::newRow("HTTP/1.0 chunked closes even when asked to stay")
            << QByteArray("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: "
                          "chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n")
            << false << LIMITE << Estado::Completa << 200 << QByteArray("ok") << QString() << false
            << false << QByteArray();
        const QByteArray cabecera_grande =
            ok + "X-Relleno: " + QByteArray(70 * 1024, 'r') + "\r\nContent-Length: 0\r\n\r\n";
        QTest::newRow("header too long, with its end")
            << cabecera_grande << false << LIMITE << Estado::Fallida << 0 << QByteArray()
            << QStringLiteral("cabecera de respuesta demasiado larga") << false << false
            << cabecera_grande;
        QTest::newRow("header without its end, too long")
            << ok + "X-Relleno: " + QByteArray(64 * 1024, 'r') << false << LIMITE << Estado::Fallida
            << 0 << QByteArray() << QStringLiteral("cabecera de respuesta demasiado larga") << false
            << false << QByteArray(ok + "X-Relleno: " + QByteArray(64 * 1024, 'r'));
    }

    void framing()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, cierra);
        QFETCH(qint64, limite);
        QFETCH(Estado, estado);
        QFETCH(int, status);
        QFETCH(QByteArray, cuerpo);
        QFETCH(QString, error);
        QFETCH(bool, persistente);
        QFETCH(bool, hasta_cierre);
        QFETCH(QByteArray, resto);

        // A byte at a time costs quadratic time on the long cases; a few bytes at a time still
        // cut every field somewhere.
        const qsizetype menuda = bytes.size() > 4096 ? 7 : 1;
        for (const qsizetype pieza : {std::max<qsizetype>(bytes.size(), 1), menuda}) {
            const Lectura l = leer(bytes, pieza, cierra, limite);
            const QByteArray como = "in pieces of " + QByteArray::number(pieza);
            QVERIFY2(l.estado == estado, como);
            QVERIFY2(l.respuesta.status == status, como);
            QVERIFY2(l.respuesta.cuerpo == cuerpo, como);
            QVERIFY2(
                l.respuesta.error == error,
                qPrintable(QString::fromLatin1(como) + QStringLiteral(": ") + l.respuesta.error));
            QVERIFY2(l.persistente == persistente, como);
            QVERIFY2(l.respuesta.hasta_cierre == hasta_cierre, como);
            QVERIFY2(l.resto == resto, como);
            // The engine tells the limit by this, not by the words.
            const bool por_limite =
                error == QStringLiteral("La respuesta supera el límite de %1 bytes").arg(limite);
            QVERIFY2(l.respuesta.supera_limite == por_limite, como);
        }
    }

    void answer_fields()
    {
        const Lectura l =
            leer("HTTP/1.1 302 Found Elsewhere\r\nLocation: /otra?a=1\r\nKeep-Alive: max=5, "
                 "timeout=7\r\nContent-Length: 0\r\n\r\n",
                 1, false, LIMITE);
        QCOMPARE(l.estado, Estado::Completa);
        QCOMPARE(l.respuesta.status, 302);
        QCOMPARE(l.respuesta.razon, QByteArray("Found Elsewhere"));
        QCOMPARE(l.respuesta.ubicacion, QByteArray("/otra?a=1"));
        QCOMPARE(l.inactividad, 7);
        QCOMPARE(
            leer("HTTP/1.1 200 OK\r\nKeep-Alive: timeout=x\r\n\r\n", 1, false, LIMITE).inactividad,
            -1);
        // Capped where it is read, so that no one turns a huge value into milliseconds.
        QCOMPARE(leer("HTTP/1.1 200 OK\r\nKeep-Alive: timeout=9223372036854775807\r\n\r\n", 1,
                      false, LIMITE)
                     .inactividad,
                 24 * 60 * 60);
    }

    // The connection engine restarts a request's wait only when this count grows.
    void progress_counts_only_the_real_answer()
    {
        LectorRespuesta lector(LIMITE);
        QByteArray entrada = "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early";
        lector.consumir(entrada);
        QCOMPARE(lector.progreso(), 0);

        // The real answer's header counts as it comes, once its status line shows it is real.
        entrada += " Hints\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Enc";
        lector.consumir(entrada);
        const qint64 en_la_cabecera = lector.progreso();
        QCOMPARE(en_la_cabecera, qint64(qstrlen("HTTP/1.1 200 OK\r\nTransfer-Enc")));

        entrada += "oding: chunked\r\n\r\n2\r\nok\r\n0\r\n";
        lector.consumir(entrada);
        const qint64 hasta_el_remolque = lector.progreso();
        QVERIFY(hasta_el_remolque > en_la_cabecera);

        entrada += "X-Fin: 1\r\n";
        lector.consumir(entrada);
        QCOMPARE(lector.progreso(), hasta_el_remolque);
        entrada += "\r\n";
        lector.consumir(entrada);
        QCOMPARE(lector.estado(), Estado::Completa);
        QCOMPARE(lector.respuesta().cuerpo, QByteArray("ok"));
    }

    // How the connection ended matters only to a body that the end alone can end; where the
    // TLS back-end cannot say, that body is handed over marked, for its content to prove it
    // whole. Framing that says how much should come still wins over any ending.
    void connection_end_data()
    {
        using Cierre = LectorRespuesta::Cierre;
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Cierre>("cierre");
        QTest::addColumn<bool>("hasta_cierre_antes"); // the engine's cue, before the end
        QTest::addColumn<Estado>("estado");
        QTest::addColumn<QByteArray>("cuerpo");
        QTest::addColumn<QString>("error");

        const QByteArray hasta_cierre = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello";
        const QByteArray corta = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello";
        const QByteArray fragmentos =
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello";
        const QString cortada = QStringLiteral(
            "respuesta incompleta: la conexión TLS se cortó sin su cierre (close_notify)");
        const QString faltan = QStringLiteral("respuesta incompleta: llegaron 5 de 10 bytes");
        const QString sin_ultimo =
            QStringLiteral("respuesta incompleta: la conexión se cerró antes del último fragmento");

        QTest::newRow("until the close, close_notify")
            << hasta_cierre << Cierre::Ordenado << true << Estado::Completa << QByteArray("hello")
            << QString();
        QTest::newRow("until the close, cut") << hasta_cierre << Cierre::Cortado << true
                                              << Estado::Fallida << QByteArray() << cortada;
        QTest::newRow("until the close, unverifiable")
            << hasta_cierre << Cierre::Inverificable << true << Estado::Completa
            << QByteArray("hello") << QString();
        QTest::newRow("length short, unverifiable")
            << corta << Cierre::Inverificable << false << Estado::Fallida << QByteArray() << faltan;
        QTest::newRow("chunks unfinished, unverifiable")
            << fragmentos << Cierre::Inverificable << false << Estado::Fallida << QByteArray()
            << sin_ultimo;
        QTest::newRow("header unfinished, unverifiable")
            << QByteArray("HTTP/1.1 200 OK\r\nConn") << Cierre::Inverificable << false
            << Estado::Fallida << QByteArray()
            << QStringLiteral("la conexión se cerró antes de la respuesta");
    }

    void connection_end()
    {
        using Cierre = LectorRespuesta::Cierre;
        QFETCH(QByteArray, bytes);
        QFETCH(Cierre, cierre);
        QFETCH(bool, hasta_cierre_antes);
        QFETCH(Estado, estado);
        QFETCH(QByteArray, cuerpo);
        QFETCH(QString, error);

        LectorRespuesta lector(LIMITE);
        QByteArray entrada = bytes;
        lector.consumir(entrada);
        QCOMPARE(lector.leyendo_hasta_cierre(), hasta_cierre_antes);
        lector.fin_de_datos(cierre);
        QCOMPARE(lector.estado(), estado);
        QCOMPARE(lector.respuesta().cuerpo, cuerpo);
        QCOMPARE(lector.respuesta().error, error);
        QCOMPARE(lector.respuesta().hasta_cierre, estado == Estado::Completa);
        QVERIFY(!lector.leyendo_hasta_cierre());
    }
};

QTEST_APPLESS_MAIN(TestHttpResponseReader)
#include "test_http_response_reader.moc"
