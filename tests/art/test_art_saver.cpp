#include "art/art_saver.h"
#include "picture/frontend_picture.h"
#include "picture/picture_check.h"
#include "core/juego.h"
#include "core/paths.h"
#include "tests/support/fake_platform.h"
#include "tests/support/picture_fixtures.h"
#include "tests/support/sandbox.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/test_http_server.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QTest>

#include <csignal>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#endif

using namespace velmora;
using velmora::test::FakePlatform;
using velmora::test::Route;
using velmora::test::Sandbox;
using velmora::test::StdoutCapture;
using velmora::test::TestHttpServer;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(velmora::test::Route)
Q_DECLARE_METATYPE(velmora::ReglasNombres)

namespace {

const QString CODIGO = QStringLiteral("SLUS_200.62");

QByteArray leer(const QString& ruta)
{
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every file and folder under `raiz` with the contents of the files: what a failed save must
// leave exactly as it found it.
QStringList foto(const QString& raiz)
{
    QStringList entradas;
    QDirIterator it(raiz, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString ruta = it.next();
        const QFileInfo info(ruta);
        entradas.append(QDir(raiz).relativeFilePath(ruta) +
                        (info.isDir() ? QStringLiteral("/") : " = " + leer(ruta).toHex()));
    }
    entradas.sort();
    return entradas;
}

// A real picture in `formato`, big enough that its data spans many packets.
QByteArray imagen(const char* formato, QSize tamano = {300, 200})
{
    return velmora::test::codificar(velmora::test::dibujo(tamano), formato);
}

} // namespace

class TestArtSaver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void savesIntoNewFoldersAndRefreshes();
    void laterSaveOfTheSameNameReplacesTheFile();
    void failuresLeaveEverythingAsItWas_data();
    void failuresLeaveEverythingAsItWas();
    void writeThatFailsHalfwayKeepsTheOldFile();
    void failedDownloadKeepsTheNewFolder();
    void refreshThatCannotBeMadeStillSaves();
    void cutOffPictureNeverReplacesTheOldOne_data();
    void cutOffPictureNeverReplacesTheOldOne();
    void bodyEndedByTheCloseIsSavedOnlyAsAWholePicture_data();
    void bodyEndedByTheCloseIsSavedOnlyAsAWholePicture();
    void onlyAWholePictureReplacesTheOldOne_data();
    void onlyAWholePictureReplacesTheOldOne();
    void savesWhatTheFrontEndsLoad_data();
    void savesWhatTheFrontEndsLoad();
    void pictureThatCannotBeDecodedKeepsTheOldFile();

private:
    Settings ajustes(std::chrono::milliseconds espera = 5s) const;

    std::unique_ptr<Sandbox> m_sandbox;
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<FakePlatform> m_platform;
};

void TestArtSaver::init()
{
    m_sandbox = std::make_unique<Sandbox>();
    QVERIFY(m_sandbox->valid());
    m_server = std::make_unique<TestHttpServer>();
    QVERIFY(m_server->listening());
    m_platform = std::make_unique<FakePlatform>();
}

void TestArtSaver::cleanup()
{
    m_platform.reset();
    m_server.reset();
    m_sandbox.reset();
}

Settings TestArtSaver::ajustes(std::chrono::milliseconds espera) const
{
    Settings s;
    s.save_timeout = espera;
    return s;
}

void TestArtSaver::savesIntoNewFoldersAndRefreshes()
{
    const QByteArray png = imagen("PNG");
    m_server->setRoute("/art/SLUS_200.62_COV.png", Route::ok(png, "image/png"));
    const QString url = m_server->base() + QStringLiteral("/art/SLUS_200.62_COV.png");
    const Resultado<DestinoArte, FalloDestino> r =
        destino_arte(MODO_OSDXMB, m_sandbox->root() + QStringLiteral("/"), url, CODIGO);
    QVERIFY(r);

    StdoutCapture salida;
    const Resultado<> guardada = guardar_arte(ajustes(), *m_platform, url, *r);
    QVERIFY2(guardada, qPrintable(guardada.error()));

    const QString carpeta = m_sandbox->path(QStringLiteral("OSDXMB/ART/SLUS_200.62"));
    QCOMPARE(QDir::cleanPath(r->carpeta), carpeta);
    QCOMPARE(foto(m_sandbox->root()),
             (QStringList{"OSDXMB/", "OSDXMB/ART/", "OSDXMB/ART/SLUS_200.62/",
                          "OSDXMB/ART/SLUS_200.62/ICON0.png = " + png.toHex()}));
    QCOMPARE(m_platform->refreshedFolders(), QStringList{r->carpeta});
    QCOMPARE(salida.text(), QString());
}

void TestArtSaver::laterSaveOfTheSameNameReplacesTheFile()
{
    // OPL drops the trailing number, so both screenshots land on one name.
    const QByteArray primera = imagen("PNG", {40, 30});
    const QByteArray segunda = imagen("JPEG", {30, 40});
    m_server->setRoute("/SLUS_200.62_SCR_00.png", Route::ok(primera, "image/png"));
    m_server->setRoute("/SLUS_200.62_SCR_01.png", Route::ok(segunda, "image/png"));
    const QString base = m_sandbox->root() + QStringLiteral("/");

    for (const char* ruta : {"/SLUS_200.62_SCR_00.png", "/SLUS_200.62_SCR_01.png"}) {
        const QString url = m_server->base() + QLatin1String(ruta);
        const DestinoArte destino = destino_arte(MODO_OPL, base, url, CODIGO_NO_ENCONTRADO).value();
        const Resultado<> guardada = guardar_arte(ajustes(), *m_platform, url, destino);
        QVERIFY2(guardada, qPrintable(guardada.error()));
    }
    QCOMPARE(foto(m_sandbox->root()),
             (QStringList{"ART/", "ART/SLUS_200.62_SCR.png = " +
                                      preparar_para_frontend(segunda).png.toHex()}));
}

void TestArtSaver::failuresLeaveEverythingAsItWas_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<QString>("nombre");
    QTest::addColumn<ReglasNombres>("reglas");
    QTest::addColumn<bool>("pedida"); // whether the picture is asked for at all

    const QString icono = QStringLiteral("ICON0.png");
    const ReglasNombres posix = ReglasNombres::Posix;
    const ReglasNombres windows = ReglasNombres::Windows;
    // A whole picture, so that what fails is the transfer or the name.
    const QByteArray png = imagen("PNG");
    Route corte = Route::ok(png, "image/png");
    corte.behaviour = Route::Behaviour::HalfBodyThenClose;
    Route atasco = Route::ok(png, "image/png");
    atasco.behaviour = Route::Behaviour::HalfBodyThenStall;

    QTest::newRow("404") << Route::withStatus(404, "not here") << icono << posix << true;
    QTest::newRow("500") << Route::withStatus(500, "broken") << icono << posix << true;
    // A whole picture, but not in a success answer.
    QTest::newRow("300 with a picture") << Route::withStatus(300, png) << icono << posix << true;
    QTest::newRow("600 with a picture") << Route::withStatus(600, png) << icono << posix << true;
    QTest::newRow("half the body, then closed") << corte << icono << posix << true;
    QTest::newRow("half the body, then silence") << atasco << icono << posix << true;
    QTest::newRow("no answer") << Route::silent() << icono << posix << true;
    QTest::newRow("target is a folder") << Route::ok(png) << "taken" << posix << true;

    // Names that would put the file anywhere but directly in the folder.
    QTest::newRow("drive letter") << Route::ok(png) << "C:evil.png" << posix << false;
    QTest::newRow("dot dot") << Route::ok(png) << ".." << posix << false;
    QTest::newRow("dot") << Route::ok(png) << "." << posix << false;
    QTest::newRow("empty name") << Route::ok(png) << "" << posix << false;
    QTest::newRow("windows stream") << Route::ok(png) << "ICON0.png:x" << windows << false;
    QTest::newRow("windows device") << Route::ok(png) << "CON.png" << windows << false;
}

void TestArtSaver::failuresLeaveEverythingAsItWas()
{
    QFETCH(Route, route);
    QFETCH(QString, nombre);
    QFETCH(ReglasNombres, reglas);
    QFETCH(bool, pedida);

    m_server->setRoute("/pic.png", route);
    QVERIFY(m_sandbox->writeFile(QStringLiteral("ART/ICON0.png"), "old picture"));
    QVERIFY(m_sandbox->makeDir(QStringLiteral("ART/taken")));
    QVERIFY(m_sandbox->writeFile(QStringLiteral("ART/taken/inside.txt"), "keep"));
    const QStringList antes = foto(m_sandbox->root());

    StdoutCapture salida;
    const Resultado<> guardada =
        guardar_arte(ajustes(500ms), *m_platform, m_server->base() + QStringLiteral("/pic.png"),
                     DestinoArte{m_sandbox->path(QStringLiteral("ART")), nombre}, reglas);

    QVERIFY(!guardada);
    QVERIFY(!guardada.error().isEmpty());
    QCOMPARE(foto(m_sandbox->root()), antes);
    QCOMPARE(m_platform->refreshedFolders(), QStringList());
    QCOMPARE(m_server->targets().size(), pedida ? 1 : 0);
    QCOMPARE(salida.text(), QString());
}

void TestArtSaver::writeThatFailsHalfwayKeepsTheOldFile()
{
#ifdef Q_OS_LINUX
    // The disk "fills up" after 4,000 bytes of any file: the new picture cannot be written
    // whole, and the old one must survive untouched, with no leftovers beside it.
    const QByteArray png = imagen("PNG", {600, 400});
    QVERIFY(png.size() > 40000);
    m_server->setRoute("/pic.png", Route::ok(png, "image/png"));
    QVERIFY(m_sandbox->writeFile(QStringLiteral("ART/ICON0.png"), "old picture"));
    const QStringList antes = foto(m_sandbox->root());

    Resultado<> guardada;
    {
        const auto previo = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limite{};
        getrlimit(RLIMIT_FSIZE, &limite);
        const rlimit pequeno{4000, limite.rlim_max};
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &pequeno), 0);
        guardada = guardar_arte(
            ajustes(), *m_platform, m_server->base() + QStringLiteral("/pic.png"),
            DestinoArte{m_sandbox->path(QStringLiteral("ART")), QStringLiteral("ICON0.png")});
        setrlimit(RLIMIT_FSIZE, &limite);
        std::signal(SIGXFSZ, previo);
    }
    QVERIFY(!guardada);
    // The reason is the system's, not a placeholder.
    QVERIFY2(!guardada.error().contains(QLatin1String("Unknown error")),
             qPrintable(guardada.error()));
    QCOMPARE(foto(m_sandbox->root()), antes);
    QCOMPARE(m_platform->refreshedFolders(), QStringList());
#else
    QSKIP("needs a file-size limit");
#endif
}

void TestArtSaver::failedDownloadKeepsTheNewFolder()
{
    m_server->setRoute("/pic.png", Route::withStatus(404));
    const QString carpeta = m_sandbox->path(QStringLiteral("OSDXMB/ART/SLUS_200.62"));

    const Resultado<> guardada =
        guardar_arte(ajustes(), *m_platform, m_server->base() + QStringLiteral("/pic.png"),
                     DestinoArte{carpeta, QStringLiteral("PIC1.png")});
    QVERIFY(!guardada);
    QVERIFY2(guardada.error().contains(QLatin1String("404")), qPrintable(guardada.error()));
    QCOMPARE(foto(m_sandbox->root()),
             (QStringList{"OSDXMB/", "OSDXMB/ART/", "OSDXMB/ART/SLUS_200.62/"}));

    // A folder that cannot be made (a file stands in its way) fails before any download.
    QVERIFY(m_sandbox->writeFile(QStringLiteral("blocked"), "file"));
    const Resultado<> bloqueada = guardar_arte(
        ajustes(), *m_platform, m_server->base() + QStringLiteral("/pic.png"),
        DestinoArte{m_sandbox->path(QStringLiteral("blocked/ART")), QStringLiteral("PIC1.png")});
    QVERIFY(!bloqueada && !bloqueada.error().isEmpty());
    QCOMPARE(m_server->targets().size(), 1);
}

void TestArtSaver::refreshThatCannotBeMadeStillSaves()
{
    const QByteArray png = imagen("PNG");
    m_server->setRoute("/pic.png", Route::ok(png, "image/png"));
    m_platform->failRefresh(QStringLiteral("shell32 no disponible"));
    const QString carpeta = m_sandbox->path(QStringLiteral("ART"));

    StdoutCapture salida;
    const Resultado<> guardada =
        guardar_arte(ajustes(), *m_platform, m_server->base() + QStringLiteral("/pic.png"),
                     DestinoArte{carpeta, QStringLiteral("pic.png")});
    QVERIFY2(guardada, qPrintable(guardada.error()));
    QCOMPARE(leer(unir_ruta(carpeta, QStringLiteral("pic.png"))), png);
    QCOMPARE(salida.text(),
             QStringLiteral("No se pudo refrescar el explorador: shell32 no disponible\n"));
}

void TestArtSaver::cutOffPictureNeverReplacesTheOldOne_data()
{
    QTest::addColumn<Route>("route");

    const QByteArray png = imagen("PNG");
    const QList<QPair<const char*, Route::Cut>> cortes = {
        {"at a chunk boundary", Route::Cut::AtBoundary},
        {"right after a chunk's data", Route::Cut::AfterChunkData},
        {"inside a chunk", Route::Cut::InsideChunk},
    };
    for (const auto& [nombre, corte] : cortes) {
        for (const int pausa : {0, 30}) {
            QTest::addRow("chunked, cut %s, %d ms pause", nombre, pausa)
                << Route::chunkedCut(png, 4, corte, std::chrono::milliseconds(pausa));
        }
    }
    Route corta = Route::ok(png, "image/png");
    corta.behaviour = Route::Behaviour::HalfBodyThenClose;
    QTest::newRow("shorter than its Content-Length") << corta;
}

void TestArtSaver::cutOffPictureNeverReplacesTheOldOne()
{
    QFETCH(Route, route);
    m_server->setRoute("/SLUS_200.62_ICO.png", route);
    QVERIFY(m_sandbox->writeFile(QStringLiteral("ART/ICON0.png"), "old picture"));
    const QStringList antes = foto(m_sandbox->root());

    // How the close meets the reading is a matter of timing: many tries.
    for (int intento = 0; intento < 10; ++intento) {
        const Resultado<> guardada = guardar_arte(
            ajustes(), *m_platform, m_server->base() + QStringLiteral("/SLUS_200.62_ICO.png"),
            DestinoArte{m_sandbox->path(QStringLiteral("ART")), QStringLiteral("ICON0.png")});
        QVERIFY2(!guardada, qPrintable(QStringLiteral("try %1 saved").arg(intento)));
        QVERIFY(!guardada.error().isEmpty());
        QCOMPARE(foto(m_sandbox->root()), antes);
    }
    QCOMPARE(m_platform->refreshedFolders(), QStringList());
}

void TestArtSaver::bodyEndedByTheCloseIsSavedOnlyAsAWholePicture_data()
{
    QTest::addColumn<QByteArray>("cuerpo");
    QTest::addColumn<bool>("guardada");

    const QByteArray png = imagen("PNG");
    const QByteArray jpeg = imagen("JPEG");
    QTest::newRow("whole PNG") << png << true;
    QTest::newRow("whole JPEG") << jpeg << true;
    QTest::newRow("PNG without its IEND chunk") << png.chopped(12) << false;
    QTest::newRow("PNG cut inside IEND") << png.chopped(3) << false;
    QTest::newRow("PNG cut halfway") << png.left(png.size() / 2) << false;
    QTest::newRow("JPEG without its end marker") << jpeg.chopped(2) << false;
    QTest::newRow("JPEG cut halfway") << jpeg.left(jpeg.size() / 2) << false;
    QTest::newRow("no picture at all") << QByteArray("<html>busy</html>") << false;
}

void TestArtSaver::bodyEndedByTheCloseIsSavedOnlyAsAWholePicture()
{
    QFETCH(QByteArray, cuerpo);
    QFETCH(bool, guardada);

    // No length and no chunks: the server's close is all that ends the body.
    m_server->setRoute("/pic", Route::closeDelimited(cuerpo));
    QVERIFY(m_sandbox->writeFile(QStringLiteral("ART/ICON0.png"), "old picture"));
    const QString carpeta = m_sandbox->path(QStringLiteral("ART"));

    const Resultado<> resultado =
        guardar_arte(ajustes(), *m_platform, m_server->base() + QStringLiteral("/pic"),
                     DestinoArte{carpeta, QStringLiteral("ICON0.png")});
    QCOMPARE(resultado.has_value(), guardada);
    QCOMPARE(leer(unir_ruta(carpeta, QStringLiteral("ICON0.png"))),
             guardada ? preparar_para_frontend(cuerpo).png : QByteArray("old picture"));
    QCOMPARE(foto(m_sandbox->root()).size(), 2); // the folder and the one file: no leftovers
}

void TestArtSaver::onlyAWholePictureReplacesTheOldOne_data()
{
    using namespace velmora::test;
    QTest::addColumn<Route>("route");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("guardada");

    // Every body below comes with a length (or whole chunks) that proves it arrived complete.
    const QByteArray png = imagen("PNG");
    const QByteArray jpeg = imagen("JPEG");
    const QByteArray html = "<!DOCTYPE html><html><body>Mantenimiento</body></html>";
    QByteArray crcMalo = png;
    crcMalo[posicionFragmento(png, "IDAT") + 20] ^= 0x10;

    QTest::newRow("whole PNG") << Route::ok(png, "image/png") << 200 << true;
    QTest::newRow("whole JPEG, sent in chunks") << Route::chunked(jpeg, 3) << 200 << true;
    QTest::newRow("whole GIF") << Route::ok(gif(), "image/gif") << 200 << true;
    QTest::newRow("HTML page") << Route::ok(html, "image/png") << 200 << false;
    QTest::newRow("HTML page in chunks") << Route::chunked(html, 2) << 200 << false;
    QTest::newRow("empty 200") << Route::ok({}, "image/png") << 200 << false;
    QTest::newRow("204") << Route::withStatus(204) << 204 << false;
    QTest::newRow("304") << Route::withStatus(304) << 304 << false;
    // A 304 has no body, whatever length it announces.
    QTest::newRow("304 announcing a picture's length")
        << Route::withStatus(304, png) << 304 << false;
    QTest::newRow("PNG with a damaged chunk") << Route::ok(crcMalo, "image/png") << 200 << false;
    QTest::newRow("small PNG claiming 60000×60000")
        << Route::ok(pngDeclarando(60000, 60000), "image/png") << 200 << false;
    QTest::newRow("PNG without IEND") << Route::ok(png.chopped(12), "image/png") << 200 << false;
    QTest::newRow("JPEG without a frame header")
        << Route::ok(sinSegmento(jpeg, 0xC0), "image/jpeg") << 200 << false;
    QTest::newRow("GIF without its trailer")
        << Route::ok(gif().chopped(1), "image/gif") << 200 << false;
    QTest::newRow("BMP") << Route::ok(imagen("BMP"), "image/bmp") << 200 << false;
}

void TestArtSaver::onlyAWholePictureReplacesTheOldOne()
{
    QFETCH(Route, route);
    QFETCH(int, status);
    QFETCH(bool, guardada);

    m_server->setRoute("/SLUS_200.62_COV.png", route);
    const QByteArray anterior = imagen("PNG", {64, 64});
    QVERIFY(m_sandbox->writeFile(QStringLiteral("ART/ICON0.png"), anterior));
    const QStringList antes = foto(m_sandbox->root());
    const QString url = m_server->base() + QStringLiteral("/SLUS_200.62_COV.png");
    const QString carpeta = m_sandbox->path(QStringLiteral("ART"));

    StdoutCapture salida;
    const Resultado<> resultado = guardar_arte(ajustes(), *m_platform, url,
                                               DestinoArte{carpeta, QStringLiteral("ICON0.png")});

    QCOMPARE(m_server->targets().size(), 1); // one download, nothing asked twice
    if (guardada) {
        // What the front-ends load: a PNG as it came, anything else converted.
        const ImagenFrontend esperada = preparar_para_frontend(route.body);
        QVERIFY2(resultado, qPrintable(resultado.error()));
        const QString ruta = unir_ruta(carpeta, QStringLiteral("ICON0.png"));
        QCOMPARE(leer(ruta), esperada.png);
        QCOMPARE(salida.text(),
                 esperada.convertida
                     ? QStringLiteral("Imagen convertida para el front-end: %1: %2\n")
                           .arg(ruta, esperada.descripcion())
                     : QString());
        QCOMPARE(m_platform->refreshedFolders(), QStringList{carpeta});
        return;
    }
    QCOMPARE(salida.text(), QString());
    QVERIFY(!resultado);
    // A picture too large to decode is not called broken.
    const bool grande = resultado.error().contains(QStringLiteral("demasiado grande"));
    QVERIFY2(resultado.error().startsWith(
                 QStringLiteral("La respuesta HTTP %1 de %2 %3: ")
                     .arg(status)
                     .arg(url, grande ? QStringLiteral("no se puede guardar")
                                      : QStringLiteral("no es una imagen completa"))),
             qPrintable(resultado.error()));
    QCOMPARE(foto(m_sandbox->root()), antes);
    QCOMPARE(m_platform->refreshedFolders(), QStringList());
}

void TestArtSaver::savesWhatTheFrontEndsLoad_data()
{
    QTest::addColumn<QString>("modo");
    QTest::addColumn<QString>("nombreUrl");
    QTest::addColumn<QByteArray>("cuerpo");
    QTest::addColumn<QString>("archivo");
    QTest::addColumn<bool>("convertida");

    using velmora::test::codificar;
    using velmora::test::dibujo;
    using velmora::test::pngCrudo;
    const QByteArray cubierta = codificar(dibujo({1200, 1700}), "JPEG", 85, true);
    const QByteArray png = imagen("PNG");
    QTest::newRow("OSDXMB: JPEG background becomes PIC1.png")
        << MODO_OSDXMB << "SLUS_200.62_BG_00.jpg" << codificar(dibujo({1280, 720}), "JPEG")
        << "OSDXMB/ART/SLUS_200.62/PIC1.png" << true;
    QTest::newRow("OPL: oversized JPEG cover")
        << MODO_OPL << "SLUS_200.62_COV.jpg" << cubierta << "ART/SLUS_200.62_COV.png" << true;
    QTest::newRow("OPL: PNG served at a .jpg URL, byte for byte")
        << MODO_OPL << "SLUS_200.62_SCR_01.jpg" << png << "ART/SLUS_200.62_SCR.png" << false;
    QTest::newRow("OPL: upper-case .PNG, byte for byte")
        << MODO_OPL << "SLUS_200.62_LAB.PNG" << png << "ART/SLUS_200.62_LAB.png" << false;
    QTest::newRow("OSDXMB: grey PNG of a kept name")
        << MODO_OSDXMB << "SLUS_200.62_COV2.png" << pngCrudo(60, 80, 8, 0)
        << "OSDXMB/ART/SLUS_200.62/SLUS_200.62_COV2.png" << true;
    QTest::newRow("OSDXMB: GIF logo")
        << MODO_OSDXMB << "SLUS_200.62_LGO.gif" << velmora::test::gif()
        << "OSDXMB/ART/SLUS_200.62/PIC2.png" << true;
}

void TestArtSaver::savesWhatTheFrontEndsLoad()
{
    QFETCH(QString, modo);
    QFETCH(QString, nombreUrl);
    QFETCH(QByteArray, cuerpo);
    QFETCH(QString, archivo);
    QFETCH(bool, convertida);

    // The slot's file from an earlier save under the URL's extension stays: it is the user's.
    // (Where names ignore case, ".PNG" is the very file that the save replaces.)
    const QString viejo = archivo.chopped(4) + nombreUrl.mid(nombreUrl.lastIndexOf('.'));
    const bool conViejo = viejo.compare(archivo, Qt::CaseInsensitive) != 0;
    if (conViejo)
        QVERIFY(m_sandbox->writeFile(viejo, "old"));
    m_server->setRoute("/art/" + nombreUrl.toUtf8(), Route::ok(cuerpo, "image/jpeg"));
    const QString url = m_server->base() + "/art/" + nombreUrl;
    const Resultado<DestinoArte, FalloDestino> r =
        destino_arte(modo, m_sandbox->root() + QStringLiteral("/"), url, CODIGO);
    QVERIFY(r);

    StdoutCapture salida;
    const Resultado<> guardada = guardar_arte(ajustes(), *m_platform, url, *r);
    QVERIFY2(guardada, qPrintable(guardada.error()));

    const QString ruta = m_sandbox->path(archivo);
    const QByteArray escrito = leer(ruta);
    const CargaFrontend carga = revisar_carga_frontend(escrito);
    QVERIFY2(carga.carga(), qPrintable(carga.descripcion()));
    QVERIFY(revisar_imagen_completa(escrito).ok());
    QCOMPARE(escrito == cuerpo, !convertida);
    QCOMPARE(escrito, preparar_para_frontend(cuerpo).png);
    if (conViejo)
        QCOMPARE(leer(m_sandbox->path(viejo)), QByteArray("old"));
    // One line says what was converted, from which size and kind to which.
    const QString linea = salida.text();
    if (convertida) {
        QVERIFY2(linea.startsWith(QStringLiteral("Imagen convertida para el front-end: ") +
                                  QDir::toNativeSeparators(r->carpeta)) ||
                     linea.startsWith(QStringLiteral("Imagen convertida para el front-end: ") +
                                      r->carpeta),
                 qPrintable(linea));
        QVERIFY2(linea.contains(QStringLiteral(" convertida en PNG ")), qPrintable(linea));
        QCOMPARE(linea.count(QLatin1Char('\n')), 1);
    } else {
        QCOMPARE(linea, QString());
    }
    QCOMPARE(m_platform->refreshedFolders(), QStringList{r->carpeta});
}

void TestArtSaver::pictureThatCannotBeDecodedKeepsTheOldFile()
{
    // A whole JPEG by its structure whose frame is lossless (SOF3), which the decoder refuses.
    QByteArray jpeg = imagen("JPEG");
    const qsizetype sof = velmora::test::posicionSegmento(jpeg, 0xC0);
    QVERIFY(sof > 0);
    jpeg[sof + 1] = char(0xC3);
    QVERIFY(revisar_imagen_completa(jpeg).ok());
    m_server->setRoute("/SLUS_200.62_COV.jpg", Route::ok(jpeg, "image/jpeg"));
    QVERIFY(m_sandbox->writeFile(QStringLiteral("ART/SLUS_200.62_COV.png"), imagen("PNG")));
    const QStringList antes = foto(m_sandbox->root());
    const QString url = m_server->base() + QStringLiteral("/SLUS_200.62_COV.jpg");

    StdoutCapture salida;
    const Resultado<> guardada =
        guardar_arte(ajustes(), *m_platform, url,
                     destino_arte(MODO_OPL, m_sandbox->root(), url, CODIGO).value());
    QVERIFY(!guardada);
    QVERIFY2(guardada.error().startsWith(QStringLiteral("La respuesta HTTP 200 de %1 no es una "
                                                        "imagen completa: ")
                                             .arg(url)),
             qPrintable(guardada.error()));
    QCOMPARE(foto(m_sandbox->root()), antes);
    // (Qt's own warning about the frame may be in the log; no line says a picture was saved.)
    QVERIFY(!salida.text().contains(QStringLiteral("Imagen convertida")));
    QCOMPARE(m_platform->refreshedFolders(), QStringList());
}

QTEST_GUILESS_MAIN(TestArtSaver)
#include "test_art_saver.moc"
