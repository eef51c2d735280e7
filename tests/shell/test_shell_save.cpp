// Saving one picture: which folder it goes to, its name in each layout, and what a failure
// leaves behind, with real files and a real picture server on 127.0.0.1.
#include "shell/app.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/hdl_output.h"
#include "tests/support/picture_fixtures.h"
#include "tests/support/sandbox.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/test_http_server.h"
#include "viewer/visor_de_artes.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QTest>

using namespace velmora;
using velmora::test::findButton;
using velmora::test::Route;
using velmora::test::Sandbox;
using velmora::test::ScriptedPrompts;
using velmora::test::ShellFixture;
using velmora::test::TestHttpServer;

namespace {

// Title expected on every warning and error box of a save; the folder chooser uses TITULO_SESION
// instead.
const QString TITULO_CAJAS = QStringLiteral("Velmora For PS2 2.1 (32 Bits) -");
// Title of the folder chooser that a save on the PS2 disk opens when no usable session folder is
// known.
const QString TITULO_SESION =
    QStringLiteral("Selecciona una carpeta para guardar las artes de la sesión actual");
// Every save error box starts with this text, and the failure detail follows directly after
// "Error: ".
const QString PREFIJO_FALLO = QStringLiteral("No se pudo guardar la imagen.\n\nError: ");

// A partition with no host folder as its mountpoint. In these tests, selecting it makes a save
// take its folder from the session folder or from the chooser.
Partition discoPs2()
{
    return Partition("hdd1:", "HDD PlayStation 2®", "APA", "rw");
}

// The mountpoint is the sandbox root plus a trailing '/', as the volumes given to the platform in
// the screen tests are. A save on this drive writes under that root.
Partition unidadUsb(const QString& raiz)
{
    return Partition("/dev/sdb1", raiz + "/", "FAT32", "rw,removable");
}

// The bytes served for a picture: a small PNG that carries the name, so that each picture's
// bytes differ and the viewer can still show them.
QByteArray bytesDe(const QString& nombre)
{
    // The name is stored as PNG text, so each name encodes to different bytes. Comparing a saved
    // file with bytesDe(name) then shows that the served bytes were written unchanged and were not
    // taken from another picture.
    QImage imagen(4, 4, QImage::Format_RGB32);
    imagen.fill(Qt::darkGreen);
    imagen.setText("nombre", nombre);
    return test::codificar(imagen, "PNG");
}

// A server that hands out these pictures under /img/.
void servirImagenes(TestHttpServer& server, const QStringList& nombres)
{
    // The route path is the raw UTF-8 name, so names such as "C:evil.png" are served exactly as
    // written.
    for (const QString& nombre : nombres)
        server.setRoute("/img/" + nombre.toUtf8(), Route::ok(bytesDe(nombre), "image/png"));
}

QString urlImagen(const TestHttpServer& server, const QString& nombre)
{
    // The picture's name is the last segment of the URL, and the layout tests expect the saved
    // file name to be built from it.
    return server.base() + "/img/" + nombre;
}

QByteArray leer(const QString& ruta)
{
    QFile f(ruta);
    // "<missing>" never equals an encoded PNG, so a file that was never written fails the
    // comparison with a readable value instead of an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every file and folder under `raiz`, relative to it, sorted; folders end in '/'.
QStringList arbol(const QString& raiz)
{
    QStringList r;
    // Hidden and System entries are included so that a stray temporary or hidden file left by a
    // save also shows up and breaks the exact tree comparisons.
    QDirIterator it(raiz, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString relativa = QDir(raiz).relativeFilePath(it.filePath());
        // A folder is listed with a trailing '/', so a folder left empty still appears, e.g.
        // "ART/" before "ART/SLUS_200.62_BG.png".
        r.append(it.fileInfo().isDir() ? relativa + '/' : relativa);
    }
    // The iterator's order is not fixed, so sorting makes the comparisons independent of it. A
    // parent always sorts before its own contents because it is their prefix.
    r.sort();
    return r;
}

QStringList limpias(const QStringList& rutas)
{
    QStringList r;
    for (const QString& ruta : rutas)
        r.append(QDir::cleanPath(ruta));
    return r;
}

QList<ScriptedPrompts::Kind> tipos(const ScriptedPrompts& prompts)
{
    QList<ScriptedPrompts::Kind> r;
    // Only the kinds are kept, so a test can compare the whole sequence of prompts in one
    // QCOMPARE.
    for (const ScriptedPrompts::Call& c : prompts.calls())
        r.append(c.kind);
    return r;
}

} // namespace

// Route has to be a registered metatype before it can be a QTest data column (addColumn<Route> in
// failed_download_keeps_the_existing_file_data).
Q_DECLARE_METATYPE(velmora::test::Route)

class TestShellSave final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void saves_into_the_base_folder_data();
    void saves_into_the_base_folder();
    void refuses_without_a_base_folder_data();
    void refuses_without_a_base_folder();
    void disk_session_folder_asked_once_while_it_exists();
    void layout_names_data();
    void layout_names();
    void failed_download_keeps_the_existing_file_data();
    void failed_download_keeps_the_existing_file();
    void drive_letter_in_url_writes_nothing_data();
    void drive_letter_in_url_writes_nothing();
    void refresh_failure_still_saves();
    void disk_and_drive_screens_with_table_searches();
};

void TestShellSave::saves_into_the_base_folder_data()
{
    QTest::addColumn<bool>("libre");
    QTest::addColumn<QString>("unidad");    // "", "usb" (on the destination) or "hdd"
    QTest::addColumn<QString>("sesion");    // "", "destino" or "otra" (another existing folder)
    QTest::addColumn<bool>("eligeCarpeta"); // the chooser is asked and answers the destination

    // Each row is one way of reaching the same base folder, destino. The test then expects the
    // same ART file under it in every row.
    const auto caso = [](const char* nombre, bool libre, const char* unidad, const char* sesion,
                         bool eligeCarpeta) {
        QTest::newRow(nombre) << libre << QString(unidad) << QString(sesion) << eligeCarpeta;
    };
    caso("free mode", true, "", "", false);
    // Free mode decides before the disk does: its folder wins over a disk still selected.
    caso("free mode, PS2 disk still selected", true, "hdd", "otra", false);
    // The base folder here is the drive's mountpoint, which is the destino root.
    caso("drive", false, "usb", "", false);
    // The session folder is already set to destino, so no chooser should appear.
    caso("PS2 disk with its session folder", false, "hdd", "destino", false);
    // No session folder is set, so the chooser is asked, and its queued answer is destino.
    caso("PS2 disk, folder chosen", false, "hdd", "", true);
}

void TestShellSave::saves_into_the_base_folder()
{
    QFETCH(bool, libre);
    QFETCH(QString, unidad);
    QFETCH(QString, sesion);
    QFETCH(bool, eligeCarpeta);

    // "otra" is only ever used as a decoy session folder. It is checked below to stay empty.
    Sandbox destino, otra;
    TestHttpServer server;
    servirImagenes(server, {"SLUS_200.62_BG_00.jpg"});
    ShellFixture f;
    App& app = f.start();
    // The OPL layout puts pictures in ART directly under the base folder.
    app.modo_app = "OPL";
    app.modo_libre = libre;
    if (libre)
        app.ruta_descarga_libre = destino.root();
    if (unidad == "usb")
        app.particion_seleccionada = unidadUsb(destino.root());
    else if (unidad == "hdd")
        app.particion_seleccionada = discoPs2();
    if (sesion == "destino")
        app.hdl_session_folder = destino.root();
    else if (sesion == "otra")
        app.hdl_session_folder = otra.root();
    // Recorded so that the rows that ask nothing can check that the session folder did not change.
    const QString sesionAntes = app.hdl_session_folder;
    if (eligeCarpeta)
        f.prompts.queueFolder(destino.root());

    QVERIFY(app.realizar_descarga(urlImagen(server, "SLUS_200.62_BG_00.jpg"), "SLUS_200.62"));

    // The trailing "_00" is dropped and the extension becomes .png: SLUS_200.62_BG_00.jpg is saved
    // as ART/SLUS_200.62_BG.png. Nothing else is created.
    QCOMPARE(arbol(destino.root()), (QStringList{"ART/", "ART/SLUS_200.62_BG.png"}));
    QCOMPARE(leer(destino.path("ART/SLUS_200.62_BG.png")), bytesDe("SLUS_200.62_BG_00.jpg"));
    QVERIFY(arbol(otra.root()).isEmpty());
    // Exactly one folder refresh is expected, on the folder the picture went to.
    QCOMPARE(limpias(f.platform->refreshedFolders()), QStringList{destino.path("ART")});
    if (eligeCarpeta) {
        QCOMPARE(f.prompts.calls().size(), 1);
        QCOMPARE(f.prompts.calls().first().kind, ScriptedPrompts::Kind::Carpeta);
        QCOMPARE(f.prompts.calls().first().titulo, TITULO_SESION);
        // The chooser's answer is kept as the session folder for later saves.
        QCOMPARE(app.hdl_session_folder, destino.root());
    } else {
        QVERIFY(f.prompts.calls().isEmpty());
        QCOMPARE(app.hdl_session_folder, sesionAntes);
    }
}

void TestShellSave::refuses_without_a_base_folder_data()
{
    QTest::addColumn<bool>("libre");
    QTest::addColumn<QString>("unidad");
    QTest::addColumn<QString>("aviso"); // empty: the chooser is cancelled, no box follows

    QTest::newRow("free mode without a download folder")
        << true << QString() << QStringLiteral("Por favor, seleccione una carpeta de descarga.");
    QTest::newRow("no unit selected")
        << false << QString() << QStringLiteral("No hay una unidad seleccionada.");
    // No folder is queued, so the chooser is cancelled, and no warning follows it.
    QTest::newRow("PS2 disk, chooser cancelled") << false << QStringLiteral("hdd") << QString();
}

// Nothing is written anywhere, and a folder known for another case is no fallback.
void TestShellSave::refuses_without_a_base_folder()
{
    QFETCH(bool, libre);
    QFETCH(QString, unidad);
    QFETCH(QString, aviso);

    Sandbox carpeta;
    TestHttpServer server;
    servirImagenes(server, {"SLUS_200.62_COV.png"});
    ShellFixture f;
    App& app = f.start();
    app.modo_app = "OSDXMB";
    app.modo_libre = libre;
    // In the unit rows a free-mode folder is set anyway. It must not be used as a fallback, and
    // the empty-tree check on it proves this.
    if (!libre)
        app.ruta_descarga_libre = carpeta.root();
    if (unidad == "hdd")
        app.particion_seleccionada = discoPs2();

    QVERIFY(!app.realizar_descarga(urlImagen(server, "SLUS_200.62_COV.png"), "SLUS_200.62"));

    // Exactly one prompt is expected: either the warning or the cancelled chooser, never both.
    QCOMPARE(f.prompts.calls().size(), 1);
    const ScriptedPrompts::Call& caja = f.prompts.calls().first();
    if (aviso.isEmpty()) {
        QCOMPARE(caja.kind, ScriptedPrompts::Kind::Carpeta);
        QCOMPARE(caja.titulo, TITULO_SESION);
    } else {
        QCOMPARE(caja.kind, ScriptedPrompts::Kind::Advertencia);
        QCOMPARE(caja.titulo, TITULO_CAJAS);
        QCOMPARE(caja.texto, aviso);
        // The warning is owned by the main window.
        QCOMPARE(caja.owner.data(), f.root.get());
    }
    QVERIFY(app.hdl_session_folder.isEmpty());
    // No request ever reached the server: the refusal happens before any download starts.
    QVERIFY(server.targets().isEmpty());
    QVERIFY(arbol(carpeta.root()).isEmpty());
    QVERIFY(f.platform->refreshedFolders().isEmpty());
}

void TestShellSave::disk_session_folder_asked_once_while_it_exists()
{
    Sandbox raiz;
    // Two separate folders, so that the second answer can be told apart from the first.
    QVERIFY(raiz.makeDir("primera") && raiz.makeDir("segunda"));
    const QString primera = raiz.path("primera"), segunda = raiz.path("segunda");
    TestHttpServer server;
    servirImagenes(server, {"SLUS_200.62_COV.png", "SLUS_200.62_BG_00.png"});
    ShellFixture f;
    App& app = f.start();
    app.modo_app = "OSDXMB";
    app.particion_seleccionada = discoPs2();
    const QString cov = urlImagen(server, "SLUS_200.62_COV.png");
    const QString bg = urlImagen(server, "SLUS_200.62_BG_00.png");

    // Asked at the first save only.
    f.prompts.queueFolder(primera);
    // The first save asks for the folder. The second reuses it and asks nothing, which the single
    // Carpeta entry below confirms.
    QVERIFY(app.realizar_descarga(cov, "SLUS_200.62"));
    QVERIFY(app.realizar_descarga(bg, "SLUS_200.62"));
    QCOMPARE(tipos(f.prompts), QList{ScriptedPrompts::Kind::Carpeta});
    QCOMPARE(app.hdl_session_folder, primera);
    // OSDXMB names: the COV picture becomes ICON0.png and BG_00 becomes PIC1.png, both under
    // OSDXMB/ART/<code>.
    QCOMPARE(arbol(primera + "/OSDXMB/ART/SLUS_200.62"), (QStringList{"ICON0.png", "PIC1.png"}));

    // The folder has gone: asked again; a cancel keeps the old value and saves nothing.
    QVERIFY(QDir(primera).removeRecursively());
    f.prompts.clear();
    // The stored folder no longer exists, so the chooser is asked again. No answer is queued, so
    // it is cancelled and the save fails.
    QVERIFY(!app.realizar_descarga(cov, "SLUS_200.62"));
    QCOMPARE(tipos(f.prompts), QList{ScriptedPrompts::Kind::Carpeta});
    // The removed path is still stored. The folder's existence, not an empty value, is what makes
    // the next save ask again.
    QCOMPARE(app.hdl_session_folder, primera);
    // The cancelled save did not recreate the removed folder.
    QVERIFY(!QFileInfo::exists(primera));

    // So the next save asks once more.
    f.prompts.clear();
    f.prompts.queueFolder(segunda);
    QVERIFY(app.realizar_descarga(cov, "SLUS_200.62"));
    QCOMPARE(tipos(f.prompts), QList{ScriptedPrompts::Kind::Carpeta});
    QCOMPARE(f.prompts.calls().first().titulo, TITULO_SESION);
    QCOMPARE(app.hdl_session_folder, segunda);
    // Only ICON0.png is here. The first folder's files went with it and are not copied over.
    QCOMPARE(arbol(segunda), (QStringList{"OSDXMB/", "OSDXMB/ART/", "OSDXMB/ART/SLUS_200.62/",
                                          "OSDXMB/ART/SLUS_200.62/ICON0.png"}));
}

void TestShellSave::layout_names_data()
{
    QTest::addColumn<QString>("modo");
    QTest::addColumn<QString>("imagen");
    QTest::addColumn<QString>("codigo");
    QTest::addColumn<QString>("archivo"); // relative to the chosen folder; empty on an error
    QTest::addColumn<QString>("error");

    const auto caso = [](const char* nombre, const char* modo, const char* imagen,
                         const char* codigo, const char* archivo, const char* error) {
        QTest::newRow(nombre) << QString(modo) << QString(imagen) << QString(codigo)
                              << QString(archivo) << QString(error);
    };
    // The error OSDXMB gives for a code that cannot name a folder: the placeholder, an empty code,
    // or one containing a separator.
    const char* sinCodigo = "No se puede determinar el código del juego para crear la carpeta.";
    caso("OPL drops a trailing number", "OPL", "SLUS_200.62_BG_00.jpg", "SLUS_200.62",
         "ART/SLUS_200.62_BG.png", "");
    // OPL builds the name from the picture alone, so a placeholder code still saves.
    caso("OPL takes the placeholder code", "OPL", "SLUS_200.62_COV.png", "No encontrado",
         "ART/SLUS_200.62_COV.png", "");
    caso("OSDXMB cover", "OSDXMB", "SLUS_200.62_COV.png", "SLUS_200.62",
         "OSDXMB/ART/SLUS_200.62/ICON0.png", "");
    // The extension is matched whatever its case, and the saved file is always .png: _BG_01.JPG
    // becomes PIC1.png.
    caso("OSDXMB background: .png whatever the extension's case", "OSDXMB", "SLUS_200.62_BG_01.JPG",
         "SLUS_200.62", "OSDXMB/ART/SLUS_200.62/PIC1.png", "");
    caso("OSDXMB screenshot", "OSDXMB", "SLUS_200.62_SCR_02.png", "SLUS_200.62",
         "OSDXMB/ART/SLUS_200.62/PIC2.png", "");
    // An OSDXMB picture of a kind it does not rename keeps its own name inside the code folder.
    caso("OSDXMB label keeps its name", "OSDXMB", "SLUS_200.62_LAB.png", "SLUS_200.62",
         "OSDXMB/ART/SLUS_200.62/SLUS_200.62_LAB.png", "");
    caso("OSDXMB placeholder code", "OSDXMB", "SLUS_200.62_COV.png", "No encontrado", "",
         sinCodigo);
    caso("OSDXMB empty code", "OSDXMB", "SLUS_200.62_COV.png", "", "", sinCodigo);
    // A code such as "../SLUS_200.62" is refused, so no folder can be created outside OSDXMB/ART.
    caso("OSDXMB code with a separator", "OSDXMB", "SLUS_200.62_COV.png", "../SLUS_200.62", "",
         sinCodigo);
    // With no layout chosen, no target path can be built.
    caso("no layout chosen", "", "SLUS_200.62_COV.png", "SLUS_200.62", "",
         "No se pudo determinar la ruta de destino.");
}

// On a PS2 disk with no session folder yet: the folder is asked for first, then the layout
// decides.
void TestShellSave::layout_names()
{
    QFETCH(QString, modo);
    QFETCH(QString, imagen);
    QFETCH(QString, codigo);
    QFETCH(QString, archivo);
    QFETCH(QString, error);

    Sandbox raiz;
    QVERIFY(raiz.makeDir("sesion"));
    const QString sesion = raiz.path("sesion");
    TestHttpServer server;
    servirImagenes(server, {imagen});
    ShellFixture f;
    App& app = f.start();
    app.modo_app = modo;
    app.particion_seleccionada = discoPs2();
    // The queued folder answers the chooser that every row opens first.
    f.prompts.queueFolder(sesion);

    const bool guardado = app.realizar_descarga(urlImagen(server, imagen), codigo);

    QCOMPARE(f.prompts.calls().first().kind, ScriptedPrompts::Kind::Carpeta);
    // The session folder is stored even when the layout then refuses the save.
    QCOMPARE(app.hdl_session_folder, sesion);
    if (error.isEmpty()) {
        QVERIFY(guardado);
        QCOMPARE(f.prompts.calls().size(), 1);
        QCOMPARE(leer(QDir(sesion).filePath(archivo)), bytesDe(imagen));
        QStringList esperado;
        // This loop builds the expected tree from archivo, parents first. For
        // "OSDXMB/ART/SLUS_200.62/ICON0.png" it adds the file, then "OSDXMB/ART/SLUS_200.62/",
        // "OSDXMB/ART/" and "OSDXMB/", stopping when section() of "OSDXMB" returns empty.
        for (QString parte = archivo; !parte.isEmpty(); parte = parte.section('/', 0, -2))
            esperado.prepend(parte == archivo ? parte : parte + '/');
        QCOMPARE(arbol(sesion), esperado);
    } else {
        QVERIFY(!guardado);
        // The first prompt is the chooser and the second is the error box.
        QCOMPARE(f.prompts.calls().size(), 2);
        const ScriptedPrompts::Call& caja = f.prompts.calls().at(1);
        QCOMPARE(caja.kind, ScriptedPrompts::Kind::Error);
        QCOMPARE(caja.titulo, TITULO_CAJAS);
        QCOMPARE(caja.texto, error);
        // On an error not even the layout's folders are created inside the session folder.
        QVERIFY(arbol(raiz.root()) == QStringList{"sesion/"});
        // The path error is found before any download starts.
        QVERIFY(server.targets().isEmpty());
    }
}

void TestShellSave::failed_download_keeps_the_existing_file_data()
{
    QTest::addColumn<Route>("respuesta");
    QTest::addColumn<QString>("detalle"); // the error after the prefix; %1 is the URL

    // The expected detail has the form "Error HTTP <code> <reason> en <url>". Any error page body
    // is not shown.
    QTest::newRow("404 with an error page")
        << Route::withStatus(404, "<html>no such picture</html>")
        << "Error HTTP 404 Not Found en %1";
    QTest::newRow("400") << Route::withStatus(400, "bad") << "Error HTTP 400 Bad Request en %1";
    // For 599 the expected reason text is "Status", where 404 and 400 show their reason phrases.
    QTest::newRow("599") << Route::withStatus(599, "odd") << "Error HTTP 599 Status en %1";
    // The body is cut off part way through, so the text of the error is not fixed. The test then
    // checks only that a detail follows the prefix.
    Route corta = Route::ok(QByteArray(4096, 'p'), "image/png");
    corta.behaviour = Route::Behaviour::HalfBodyThenClose;
    QTest::newRow("connection closed half way") << corta << "";
}

// A failed save leaves an earlier file of the same name exactly as it was, and a folder it had
// to create stays, empty.
void TestShellSave::failed_download_keeps_the_existing_file()
{
    QFETCH(Route, respuesta);
    QFETCH(QString, detalle);

    Sandbox carpeta;
    // A file is already there under the name the COV save would write, with bytes that differ from
    // any served picture.
    QVERIFY(carpeta.writeFile("OSDXMB/ART/SLUS_200.62/ICON0.png", "earlier picture"));
    TestHttpServer server;
    server.setRoute("/img/SLUS_200.62_COV.png", respuesta);
    // A second code with no existing folder, to show what a failed save leaves when it had to
    // create the folder itself.
    server.setRoute("/img/SLES_123.45_COV.png", respuesta);
    ShellFixture f;
    App& app = f.start();
    app.modo_app = "OSDXMB";
    app.modo_libre = true;
    app.ruta_descarga_libre = carpeta.root();

    const QString url = urlImagen(server, "SLUS_200.62_COV.png");
    QVERIFY(!app.realizar_descarga(url, "SLUS_200.62"));
    // Both saves fail the same way, one into an existing folder and one into a new one.
    QVERIFY(!app.realizar_descarga(urlImagen(server, "SLES_123.45_COV.png"), "SLES_123.45"));

    QCOMPARE(tipos(f.prompts), (QList{ScriptedPrompts::Kind::Error, ScriptedPrompts::Kind::Error}));
    const ScriptedPrompts::Call& caja = f.prompts.calls().first();
    QCOMPARE(caja.titulo, TITULO_CAJAS);
    if (!detalle.isEmpty()) {
        QCOMPARE(caja.texto, PREFIJO_FALLO + detalle.arg(url));
    } else {
        // QVERIFY2 prints the actual text when the prefix does not match.
        QVERIFY2(caja.texto.startsWith(PREFIJO_FALLO), qPrintable(caja.texto));
        QVERIFY(caja.texto.size() > PREFIJO_FALLO.size());
    }
    // The earlier picture was neither overwritten nor removed.
    QCOMPARE(leer(carpeta.path("OSDXMB/ART/SLUS_200.62/ICON0.png")), QByteArray("earlier picture"));
    // SLES_123.45 was created before the download failed and stays there, empty. The exact tree
    // also shows that no partial or temporary file is left.
    QCOMPARE(arbol(carpeta.root()),
             (QStringList{"OSDXMB/", "OSDXMB/ART/", "OSDXMB/ART/SLES_123.45/",
                          "OSDXMB/ART/SLUS_200.62/", "OSDXMB/ART/SLUS_200.62/ICON0.png"}));
    // No refresh is made after a failed save.
    QVERIFY(f.platform->refreshedFolders().isEmpty());
}

void TestShellSave::drive_letter_in_url_writes_nothing_data()
{
    QTest::addColumn<QString>("modo");
    QTest::newRow("OPL") << "OPL";
    QTest::newRow("OSDXMB") << "OSDXMB";
}

void TestShellSave::drive_letter_in_url_writes_nothing()
{
    QFETCH(QString, modo);

    Sandbox carpeta;
    TestHttpServer server;
    // The picture's name starts with a drive letter. Used as a file name it could leave the target
    // folder.
    servirImagenes(server, {"C:evil.png"});
    ShellFixture f;
    App& app = f.start();
    app.modo_app = modo;
    app.modo_libre = true;
    app.ruta_descarga_libre = carpeta.root();

    QVERIFY(!app.realizar_descarga(urlImagen(server, "C:evil.png"), "SLUS_200.62"));

    // The error names the picture's file name and is the only box shown.
    QCOMPARE(
        f.prompts.texts(ScriptedPrompts::Kind::Error),
        QStringList{PREFIJO_FALLO +
                    QStringLiteral("El nombre de archivo 'C:evil.png' empieza con una unidad")});
    QCOMPARE(f.prompts.calls().size(), 1);
    QVERIFY(arbol(carpeta.root()).isEmpty());
    // The name is refused before any request is made, and nothing is written in either layout.
    QVERIFY(server.targets().isEmpty());
}

void TestShellSave::refresh_failure_still_saves()
{
    Sandbox carpeta;
    TestHttpServer server;
    servirImagenes(server, {"SLUS_200.62_LGO.png"});
    ShellFixture f;
    // This is set before start(), so refreshing the folder fails with this message.
    f.platform->failRefresh("sin explorador");
    App& app = f.start();
    app.modo_app = "OSDXMB";
    app.modo_libre = true;
    app.ruta_descarga_libre = carpeta.root();

    // The refresh failure is reported on standard output only.
    test::StdoutCapture salida;
    // The save still succeeds even though the refresh fails.
    QVERIFY(app.realizar_descarga(urlImagen(server, "SLUS_200.62_LGO.png"), "SLUS_200.62"));
    QCOMPARE(salida.text(), QStringLiteral("No se pudo refrescar el explorador: sin explorador\n"));
    // No box is shown for the refresh failure.
    QVERIFY(f.prompts.calls().isEmpty());
    // In OSDXMB the LGO picture is saved as PIC2.png in the code folder.
    QCOMPARE(leer(carpeta.path("OSDXMB/ART/SLUS_200.62/PIC2.png")), bytesDe("SLUS_200.62_LGO.png"));
    // The refresh was still attempted, on the code folder.
    QCOMPARE(limpias(f.platform->refreshedFolders()),
             QStringList{carpeta.path("OSDXMB/ART/SLUS_200.62")});
}

// Through the real screens: a PS2 disk and a USB drive; on the disk each search from the table
// starts a new art session, so the next save asks for its folder again; the drive needs none.
void TestShellSave::disk_and_drive_screens_with_table_searches()
{
    Sandbox usb, local;
    // The drive holds one game, so its listing has exactly one row.
    QVERIFY(usb.writeFile("DVD/Gamma SLES_123.45.iso", "x"));
    QVERIFY(local.makeDir("uno") && local.makeDir("dos"));
    TestHttpServer server;
    servirImagenes(server, {"SLUS_200.62_COV.png", "SLUS_200.62_BG_00.jpg"});
    // The art search endpoint returns both pictures, which are served by the same server, so the
    // viewer can load them.
    server.setRoute("/api.php",
                    Route::ok("{\"error\": false, \"artes\": [\"" +
                              urlImagen(server, "SLUS_200.62_COV.png").toUtf8() + "\", \"" +
                              urlImagen(server, "SLUS_200.62_BG_00.jpg").toUtf8() + "\"]}"));
    ShellFixture f;
    f.settings.api_base = server.base();
    // Scripted tool replies: with these, the scan finds the PS2 disk and its table lists two
    // games.
    f.tool.respond("query", 0, test::queryOutput({{500107, true}}));
    f.tool.respond("hdl_toc", 0,
                   test::tocOutput({{"SLUS_200.62", "Alpha"}, {"SCES_500.00", "Beta", "1+2"}}));
    // One USB volume. The combo lists the disk first, so the drive sits at index 1.
    f.platform->setVolumes({{"/dev/sdb1", usb.root() + "/", "FAT32", "rw,removable"}});
    App& app = f.start();
    f.chooseMode("OPL");
    QVERIFY(!app.modo_libre);
    // The disk is selected because it is the first unit found.
    QVERIFY(app.particion_seleccionada && app.particion_seleccionada->es_hdd_ps2());
    QVERIFY(f.waitListingDone());
    QTRY_COMPARE(app.tree->topLevelItemCount(), 2);

    // The lambda selects the "Alpha" row and clicks the table's search button. That click must
    // clear the session folder, and the viewer must then become visible within ten seconds.
    const auto buscarDesdeTabla = [&] {
        app.tree->setCurrentItem(app.tree->findItems("Alpha", Qt::MatchExactly, 0).value(0));
        QAbstractButton* boton =
            findButton(f.root.get(), "Buscar Artes para el Juego Seleccionado");
        QVERIFY(boton && boton->isEnabled());
        boton->click();
        QVERIFY(app.hdl_session_folder.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(app.active_visor_artes && app.active_visor_artes->isVisible(),
                                 10000);
    };
    const QString cov = urlImagen(server, "SLUS_200.62_COV.png");
    const QString bg = urlImagen(server, "SLUS_200.62_BG_00.jpg");

    buscarDesdeTabla();
    // A failed QVERIFY inside the lambda only returns from the lambda, so the test stops here by
    // hand.
    if (QTest::currentTestFailed())
        return;
    f.prompts.queueFolder(local.path("uno"));
    QVERIFY(app.realizar_descarga(cov, "SLUS_200.62"));
    QVERIFY(app.realizar_descarga(bg, "SLUS_200.62"));
    // One chooser for both saves of the same session.
    QCOMPARE(tipos(f.prompts), QList{ScriptedPrompts::Kind::Carpeta});
    // In OPL, COV keeps its name and BG_00 becomes BG, both directly in ART.
    QCOMPARE(arbol(local.path("uno")),
             (QStringList{"ART/", "ART/SLUS_200.62_BG.png", "ART/SLUS_200.62_COV.png"}));

    // A new search from the table: a new session, a new folder.
    app.active_visor_artes->close();
    buscarDesdeTabla();
    if (QTest::currentTestFailed())
        return;
    f.prompts.clear();
    f.prompts.queueFolder(local.path("dos"));
    QVERIFY(app.realizar_descarga(cov, "SLUS_200.62"));
    QCOMPARE(tipos(f.prompts), QList{ScriptedPrompts::Kind::Carpeta});
    QCOMPARE(app.hdl_session_folder, local.path("dos"));
    QCOMPARE(arbol(local.path("dos")), (QStringList{"ART/", "ART/SLUS_200.62_COV.png"}));
    app.active_visor_artes->close();

    // The USB drive: its own root, no question.
    app.combo_unidades->setCurrentIndex(1);
    Q_EMIT app.combo_unidades->activated(1);
    QVERIFY(f.waitListingDone());
    QTRY_COMPARE(app.tree->topLevelItemCount(), 1);
    f.prompts.clear();
    // On the drive the save goes to its mountpoint with no prompt. The OPL name comes from the
    // picture, not from the given code.
    QVERIFY(app.realizar_descarga(bg, "SLES_123.45"));
    QVERIFY(f.prompts.calls().isEmpty());
    QCOMPARE(leer(usb.path("ART/SLUS_200.62_BG.png")), bytesDe("SLUS_200.62_BG_00.jpg"));
    // Switching to the drive neither clears nor uses the disk's session folder.
    QCOMPARE(app.hdl_session_folder, local.path("dos"));
}

QTEST_MAIN(TestShellSave)
#include "test_shell_save.moc"
