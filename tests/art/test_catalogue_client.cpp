#include "art/catalogue_client.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/test_http_server.h"

#include <QTest>

#include <memory>
#include <optional>
#include <thread>

using namespace velmora;
using velmora::test::Route;
using velmora::test::StdoutCapture;
using velmora::test::TestHttpServer;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(velmora::test::Route)

namespace {

const QString CODIGO = QStringLiteral("SLUS_200.62");
const QString COV = QStringLiteral("https://img.example/art/SLUS_200.62/SLUS_200.62_COV.png");
const QString BG = QStringLiteral("https://img.example/art/SLUS_200.62/SLUS_200.62_BG_00.jpg");
const QString SCR0 = QStringLiteral("https://img.example/art/SLUS_200.62/SLUS_200.62_SCR_00.png");
const QString SCR1 = QStringLiteral("https://img.example/art/SLUS_200.62/SLUS_200.62_SCR_01.png");
const QString LGO = QStringLiteral("https://img.example/art/SLUS_200.62/SLUS_200.62_lgo.png");

// The normal form with the given lists filled in.
ArtesClasificadas con(const QList<std::pair<QString, QStringList>>& listas = {})
{
    ArtesClasificadas artes = artes_vacias();
    for (const auto& [categoria, urls] : listas)
        artes[categoria] = urls;
    return artes;
}

Route json(const QByteArray& cuerpo)
{
    return Route::ok(cuerpo);
}

QByteArray lista(const QStringList& urls)
{
    QByteArray out = "[";
    for (const QString& url : urls)
        out += (out.size() > 1 ? "," : "") + ('"' + url.toUtf8() + '"');
    return out + "]";
}

// What the two forms gave for one request, and what each printed.
struct Resultados
{
    QList<ArtesClasificadas> mensajes;     // the maps of everything the worker put into its queue
    QList<std::optional<QString>> errores; // and the failures they carried
    QString linea_asincrona;
    ArtesClasificadas sincrona;
    std::optional<QString> error_sincrono;
    QString linea_sincrona;
};

Resultados consultar_de_las_dos_formas(const Settings& settings, const QString& codigo)
{
    Resultados r;
    {
        StdoutCapture captura;
        MessageQueue<ResultadoCatalogo> cola;
        std::thread trabajador([&] { encontrar_artes_online(settings, codigo, cola); });
        trabajador.join();
        for (ResultadoCatalogo m; cola.try_get(m);) {
            r.mensajes.append(m ? *m : m.error().artes);
            r.errores.append(m ? std::nullopt : std::optional<QString>(m.error().motivo));
        }
        r.linea_asincrona = captura.text();
    }
    {
        StdoutCapture captura;
        const ResultadoCatalogo sincrona = consultar_catalogo_sync(settings, codigo);
        r.sincrona = sincrona ? *sincrona : sincrona.error().artes;
        if (!sincrona)
            r.error_sincrono = sincrona.error().motivo;
        r.linea_sincrona = captura.text();
    }
    return r;
}

void comprobar_linea(const QString& salida, const QString& prefijo)
{
    QVERIFY2(salida.startsWith(prefijo), qPrintable(salida));
    QVERIFY2(salida.endsWith(QLatin1Char('\n')) && salida.count(QLatin1Char('\n')) == 1,
             qPrintable(salida));
    QVERIFY2(salida.size() > prefijo.size() + 1, "the line names no error");
}

} // namespace

class TestCatalogueClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void categories_data();
    void categories();
    void queryOnTheWire_data();
    void queryOnTheWire();
    void answers_data();
    void answers();
    void timeOutGivesTheFailureOfEachForm();
    void redirectIsFollowed();
    void httpsNeedsATrustedCertificate();

private:
    Settings ajustes() const;

    std::unique_ptr<TestHttpServer> m_server;
};

void TestCatalogueClient::initTestCase()
{
    m_server = std::make_unique<TestHttpServer>();
    QVERIFY(m_server->listening());
}

Settings TestCatalogueClient::ajustes() const
{
    Settings s;
    s.api_base = m_server->base();
    s.catalogue_timeout = 5s;
    return s;
}

void TestCatalogueClient::categories_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("categoria"); // empty: none

    // The rule's worked examples, as last segments.
    QTest::newRow("COV") << "SLUS_200.62_COV.png"
                         << "COV";
    QTest::newRow("COV2") << "SLUS_200.62_COV2.png"
                          << "COV2";
    QTest::newRow("SCR numbered") << "SLUS_200.62_SCR_00.png"
                                  << "SCR";
    QTest::newRow("BG numbered") << "SLUS_200.62_BG_00.jpg"
                                 << "BG";
    QTest::newRow("lower case") << "SLUS_200.62_lgo.png"
                                << "LGO";
    QTest::newRow("one digit") << "SLUS_200.62_ICO_2.png"
                               << "ICO";
    QTest::newRow("not a category") << "SLUS_200.62_BACK.png"
                                    << "";
    QTest::newRow("two pieces") << "COV_01.png"
                                << "";
    QTest::newRow("no extension") << "SLUS_200.62_COV"
                                  << "";
    QTest::newRow("digits after code") << "SLUS_200.62_00.png"
                                       << "";
    QTest::newRow("empty last piece") << "SLUS_200.62_COV_.png"
                                      << "";
    QTest::newRow("query kept") << "SLUS_200.62_COV.png?v=2"
                                << "COV";

    // Whole URLs: only the text after the last slash or backslash counts.
    QTest::newRow("full url") << "https://img.example/a_b_COV/SLUS_200.62_LAB.png"
                              << "LAB";
    QTest::newRow("folder looks like art") << "https://img.example/x_y_COV/readme"
                                           << "";
    QTest::newRow("backslash") << "https://img.example\\SLUS_200.62_BG.png"
                               << "BG";
    QTest::newRow("fragment kept") << "https://i.example/SLUS_200.62_SCR_3.png#top"
                                   << "SCR";
    QTest::newRow("two extensions") << "SLUS_200.62_COV.tar.gz"
                                    << "";
    QTest::newRow("leading dots start no extension") << "..A_B_COV"
                                                     << "COV";
    QTest::newRow("ends in slash") << "https://img.example/SLUS_200.62_COV.png/"
                                   << "";
    QTest::newRow("mixed case") << "A_B_cOv2.webp"
                                << "COV2";
    QTest::newRow("empty middle pieces") << "__BG.png"
                                         << "BG";
}

void TestCatalogueClient::categories()
{
    QFETCH(QString, url);
    QFETCH(QString, categoria);
    QCOMPARE(categoria_de_url(url).value_or(QString()), categoria);
}

void TestCatalogueClient::queryOnTheWire_data()
{
    QTest::addColumn<QString>("codigo");
    QTest::addColumn<QByteArray>("target");

    QTest::newRow("normal code") << "SLUS_200.62" << QByteArray("/api.php?juego=SLUS_200.62");
    QTest::newRow("placeholder") << "No encontrado" << QByteArray("/api.php?juego=No+encontrado");
    QTest::newRow("plus and blank") << "A+B C" << QByteArray("/api.php?juego=A%2BB+C");
    QTest::newRow("query syntax") << "a&b=c#d/e?f"
                                  << QByteArray("/api.php?juego=a%26b%3Dc%23d%2Fe%3Ff");
    QTest::newRow("percent") << "100%" << QByteArray("/api.php?juego=100%25");
    QTest::newRow("unreserved") << "~_.-aZ09" << QByteArray("/api.php?juego=~_.-aZ09");
    QTest::newRow("sub-delimiters")
        << "*!()',;:@$" << QByteArray("/api.php?juego=%2A%21%28%29%27%2C%3B%3A%40%24");
    QTest::newRow("non-ascii") << "ñandú €"
                               << QByteArray("/api.php?juego=%C3%B1and%C3%BA+%E2%82%AC");
    QTest::newRow("tab and quote") << "a\t\"b'" << QByteArray("/api.php?juego=a%09%22b%27");
    QTest::newRow("empty") << "" << QByteArray("/api.php?juego=");
}

void TestCatalogueClient::queryOnTheWire()
{
    QFETCH(QString, codigo);
    QFETCH(QByteArray, target);

    TestHttpServer server;
    server.setRoute("/api.php", json(R"({"artes": []})"));
    Settings s;
    s.api_base = server.base();

    StdoutCapture silencio;
    QCOMPARE(encontrar_artes_online_sync(s, codigo), artes_vacias());
    QCOMPARE(server.targets(), QList<QByteArray>{target});
    QCOMPARE(silencio.text(), QString());
}

void TestCatalogueClient::answers_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<ArtesClasificadas>("sincrona"); // the asynchronous form gives {} on failure

    const QByteArray cov_bg = lista({COV, BG});

    QTest::newRow("true error with urls")
        << json(R"({"error": true, "artes": )" + cov_bg + "}") << false << con();
    for (const char* verdadero : {"1", "-2.5", R"("yes")", "[0]", R"({"a": null})"}) {
        QTest::addRow("error %s", verdadero)
            << json(QByteArray(R"({"error": )") + verdadero + R"(, "artes": )" + cov_bg + "}")
            << false << con();
    }
    for (const char* falso : {"false", "0", R"("")", "[]", "{}", "null"}) {
        QTest::addRow("error %s reads artes", falso)
            << json(QByteArray(R"({"error": )") + falso + R"(, "artes": )" + cov_bg + "}") << false
            << con({{"COV", {COV}}, {"BG", {BG}}});
    }
    QTest::newRow("byte-order mark") << json("\xEF\xBB\xBF{\"artes\": " + cov_bg + "}") << false
                                     << con({{"COV", {COV}}, {"BG", {BG}}});
    QTest::newRow("no artes") << json(R"({"error": false})") << false << con();
    for (const char* vacio : {"null", "false", "[]", "0", R"("")", "{}"})
        QTest::addRow("artes %s", vacio)
            << json(QByteArray(R"({"artes": )") + vacio + "}") << false << con();

    const QString ico = QStringLiteral("https://i.example/A_B_ICO.png");
    const QString cov2 = QStringLiteral("https://i.example/A_B_COV2.png");
    const QString lab = QStringLiteral("https://i.example/A_B_LAB_1.png");
    QTest::newRow("every category, catalogue order")
        << json(R"({"other": {"x": 1}, "artes": )" +
                lista({SCR1, ico, cov2, LGO, lab, COV, BG, SCR0}) + "}")
        << false
        << con({{"BG", {BG}},
                {"COV", {COV}},
                {"COV2", {cov2}},
                {"ICO", {ico}},
                {"LAB", {lab}},
                {"LGO", {LGO}},
                {"SCR", {SCR1, SCR0}}});
    QTest::newRow("same url twice") << json(R"({"artes": )" + lista({SCR0, SCR1, SCR0}) + "}")
                                    << false << con({{"SCR", {SCR0, SCR1, SCR0}}});
    QTest::newRow("urls without category skipped")
        << json(
               R"({"artes": )" +
               lista({"https://i.example/SLUS_200.62_BACK.png", COV, "https://i.example/COV_01.png",
                      "https://i.example/SLUS_200.62_COV", "", LGO}) +
               "}")
        << false << con({{"COV", {COV}}, {"LGO", {LGO}}});

    // However the body is framed, the answer is read only once it is whole.
    const QByteArray respuesta_cov_bg = R"({"artes": )" + cov_bg + "}";
    QTest::newRow("chunked") << Route::chunked(respuesta_cov_bg, 3, "application/json") << false
                             << con({{"COV", {COV}}, {"BG", {BG}}});
    QTest::newRow("ended by the close")
        << Route::closeDelimited(respuesta_cov_bg, "application/json") << false
        << con({{"COV", {COV}}, {"BG", {BG}}});
    QTest::newRow("chunked, every byte there but no last chunk")
        << Route::chunkedCut(respuesta_cov_bg, 3, Route::Cut::AtBoundary, {}, "application/json")
        << true << con();
    QTest::newRow("chunked, cut inside a chunk")
        << Route::chunkedCut(respuesta_cov_bg, 3, Route::Cut::InsideChunk, {}, "application/json")
        << true << con();
    Route corta = json(respuesta_cov_bg);
    corta.behaviour = Route::Behaviour::HalfBodyThenClose;
    QTest::newRow("shorter than its Content-Length") << corta << true << con();
    QTest::newRow("ended by the close halfway")
        << Route::closeDelimited(respuesta_cov_bg.left(respuesta_cov_bg.size() / 2),
                                 "application/json")
        << true << con();

    // Failures: the synchronous form keeps what was sorted before the failure.
    QTest::newRow("404") << Route::withStatus(404, R"({"artes": ["x"]})") << true << con();
    QTest::newRow("500") << Route::withStatus(500, "oops") << true << con();
    // Only a 2xx answer carries the list, whatever the body of another looks like.
    QTest::newRow("300 with a list")
        << Route::withStatus(300, R"({"artes": [")" + COV.toUtf8() + R"("]})") << true << con();
    QTest::newRow("not json") << json("<html>busy</html>") << true << con();
    QTest::newRow("empty body") << json("") << true << con();
    QTest::newRow("json array") << json("[" + cov_bg + "]") << true << con();
    QTest::newRow("json text") << json(R"("artes")") << true << con();
    QTest::newRow("number after two urls")
        << json(R"({"artes": [")" + COV.toUtf8() + R"(", ")" + BG.toUtf8() + R"(", 7, ")" +
                LGO.toUtf8() + R"("]})")
        << true << con({{"COV", {COV}}, {"BG", {BG}}});
    QTest::newRow("null element first")
        << json(R"({"artes": [null, ")" + COV.toUtf8() + R"("]})") << true << con();
    QTest::newRow("artes is text") << json(R"({"artes": "SLUS_200.62_COV.png"})") << true << con();
    QTest::newRow("artes is an object")
        << json(R"({"artes": {")" + COV.toUtf8() + R"(": 1}})") << true << con();
}

void TestCatalogueClient::answers()
{
    QFETCH(Route, route);
    QFETCH(bool, fails);
    QFETCH(ArtesClasificadas, sincrona);

    m_server->setRoute("/api.php", route);
    const Resultados r = consultar_de_las_dos_formas(ajustes(), CODIGO);

    QCOMPARE(r.mensajes.size(), 1);
    QCOMPARE(r.mensajes.first(), fails ? ArtesClasificadas{} : sincrona);
    QCOMPARE(r.sincrona, sincrona);
    QCOMPARE(r.sincrona.keys(), CATEGORIAS_ARTE);
    if (fails) {
        comprobar_linea(r.linea_asincrona, QStringLiteral("Error al contactar la API: "));
        comprobar_linea(r.linea_sincrona,
                        QStringLiteral("Error síncrono al contactar la API para SLUS_200.62: "));
        // The failure travels with the answer, in the words of the diagnostic line, so that
        // whoever shows it says what the line says.
        QVERIFY(r.errores.first().has_value());
        QCOMPARE(QStringLiteral("Error al contactar la API: %1\n").arg(*r.errores.first()),
                 r.linea_asincrona);
        QVERIFY(r.error_sincrono.has_value());
        QCOMPARE(*r.error_sincrono, *r.errores.first());
    } else {
        QCOMPARE(r.linea_asincrona, QString());
        QCOMPARE(r.linea_sincrona, QString());
        QCOMPARE(r.errores.first(), std::nullopt);
        QCOMPARE(r.error_sincrono, std::nullopt);
    }
}

void TestCatalogueClient::timeOutGivesTheFailureOfEachForm()
{
    TestHttpServer server;
    server.setRoute("/api.php", Route::silent());
    Settings s;
    s.api_base = server.base();
    s.catalogue_timeout = 300ms;

    const Resultados r = consultar_de_las_dos_formas(s, CODIGO);
    QCOMPARE(r.mensajes, QList<ArtesClasificadas>{ArtesClasificadas{}});
    QCOMPARE(r.sincrona, artes_vacias());
    comprobar_linea(r.linea_asincrona, QStringLiteral("Error al contactar la API: "));
    comprobar_linea(r.linea_sincrona,
                    QStringLiteral("Error síncrono al contactar la API para SLUS_200.62: "));
    QCOMPARE(server.targets().size(), 2);
}

void TestCatalogueClient::redirectIsFollowed()
{
    TestHttpServer server;
    server.setRoute("/api.php", Route::redirect("/v2/api.php?juego=SLUS_200.62", 301));
    server.setRoute("/v2/api.php", json(R"({"artes": )" + lista({COV}) + "}"));
    Settings s;
    s.api_base = server.base();

    StdoutCapture silencio;
    QCOMPARE(encontrar_artes_online_sync(s, CODIGO), con({{"COV", {COV}}}));
    QCOMPARE(server.targets(),
             (QList<QByteArray>{"/api.php?juego=SLUS_200.62", "/v2/api.php?juego=SLUS_200.62"}));
    QCOMPARE(silencio.text(), QString());
}

void TestCatalogueClient::httpsNeedsATrustedCertificate()
{
    VELMORA_SKIP_UNUSABLE_TLS_SERVER();
    TestHttpServer server(TestHttpServer::Transport::Tls);
    server.setRoute("/api.php", json(R"({"artes": )" + lista({BG}) + "}"));
    Settings s;
    s.api_base = server.base();

    const Resultados sin_confianza = consultar_de_las_dos_formas(s, CODIGO);
    QCOMPARE(sin_confianza.mensajes, QList<ArtesClasificadas>{ArtesClasificadas{}});
    QCOMPARE(sin_confianza.sincrona, artes_vacias());
    comprobar_linea(sin_confianza.linea_asincrona, QStringLiteral("Error al contactar la API: "));
    QVERIFY(server.targets().isEmpty());

    s.extra_ca_certificates = {TestHttpServer::caCertificatePem()};
    const Resultados con_confianza = consultar_de_las_dos_formas(s, CODIGO);
    QCOMPARE(con_confianza.mensajes, QList<ArtesClasificadas>{con({{"BG", {BG}}})});
    QCOMPARE(con_confianza.sincrona, con({{"BG", {BG}}}));
    QCOMPARE(con_confianza.linea_asincrona, QString());
}

QTEST_GUILESS_MAIN(TestCatalogueClient)
#include "test_catalogue_client.moc"
