// The road of one request through the real windows: the OSDXMB mode chosen on the selector, a
// USB drive found by the scan, its games listed into the table, a game selected, its art asked
// for over HTTPS, the viewer opened, two pictures ticked and saved with the selection button
// where the front-end looks for them.
#include "picture/frontend_picture.h"
#include "shell/app.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/picture_fixtures.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_http_server.h"
#include "viewer/visor_de_artes.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QTest>

using namespace velmora;
using velmora::test::Route;
using velmora::test::TestHttpServer;

namespace {

QByteArray imagen(QColor color, const char* formato)
{
    QImage pintada(64, 90, QImage::Format_RGB32);
    pintada.fill(color);
    return test::codificar(pintada, formato);
}

} // namespace

class TestShellRoad final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void selector_to_files_on_the_drive();
};

void TestShellRoad::selector_to_files_on_the_drive()
{
    test::Sandbox drive;
    QVERIFY(drive.writeSparseFile("DVD/Mi Juego.iso", 4 * 1024 * 1024,
                                  {{0x828A0, "cdrom0:\\SLUS_200.62;1"}}));
    QVERIFY(drive.writeFile("DVD/Otro SCES_500.00.zso", "x"));
    const QString raiz = drive.root() + QLatin1Char('/');

    VELMORA_SKIP_UNUSABLE_TLS_SERVER();
    TestHttpServer server(TestHttpServer::Transport::Tls);
    QVERIFY(server.listening());
    const QByteArray base = server.base().toLatin1();
    server.setRoute("/api.php", Route::ok("{\"error\": false, \"artes\": [\"" + base +
                                          "/img/SLUS_200.62_COV.png\", \"" + base +
                                          "/img/SLUS_200.62_BG_00.jpg\"]}"));
    const QByteArray portada = imagen(Qt::darkRed, "PNG");
    const QByteArray fondo = imagen(Qt::darkBlue, "JPEG");
    server.setRoute("/img/SLUS_200.62_COV.png", Route::ok(portada, "image/png"));
    server.setRoute("/img/SLUS_200.62_BG_00.jpg", Route::ok(fondo, "image/jpeg"));

    test::ShellFixture f;
    f.settings.api_base = server.base();
    f.settings.extra_ca_certificates = {TestHttpServer::caCertificatePem()};
    f.platform->setVolumes({{"/dev/sdb1", raiz, "FAT32", "rw,removable"}});
    App& app = f.start();

    // 1-2. The mode, the scan, the drive screen with the drive selected and listed.
    f.chooseMode("OSDXMB");
    QCOMPARE(app.combo_unidades->count(), 1);
    QVERIFY(f.waitListingDone());
    QTRY_COMPARE(app.tree->topLevelItemCount(), 2);
    QCOMPARE(app.label_titulo->text(),
             QStringLiteral("Juegos Encontrados en: %1 (Total: 2)").arg(raiz));

    // 3. The game whose code is inside its image.
    QTreeWidgetItem* fila = app.tree->topLevelItem(0);
    QCOMPARE(fila->text(0), QStringLiteral("Mi Juego"));
    QCOMPARE(fila->text(1), QStringLiteral("SLUS_200.62"));
    app.tree->setCurrentItem(fila);
    QVERIFY(app.boton_artes->isEnabled());

    // 4. The art search, behind its window, until the viewer opens.
    app.boton_artes->click();
    QVERIFY(app.ventana_busqueda);
    QTRY_VERIFY_WITH_TIMEOUT(app.active_visor_artes, 10000);
    QVERIFY(!app.ventana_busqueda);
    QCOMPARE(server.targets().first(), QByteArray("/api.php?juego=SLUS_200.62"));
    VisorDeArtes* visor = app.visor_activo();
    QVERIFY(visor);
    QCOMPARE(visor->ventana->windowTitle(),
             QStringLiteral("Velmora For PS2 2.1 (32 Bits) - Artes para: Mi Juego"));
    QVERIFY(visor->ventana->isModal());
    QCOMPARE(visor->codigo_juego, QStringLiteral("SLUS_200.62"));
    QCOMPARE(visor->indice_actual_juego, 0);
    QCOMPARE(visor->lista_completa_juegos, app.juegos_cargados);

    // 5-6. The two pictures the user ticks, by the titles of their slots, saved into the drive's
    // OSDXMB layout with the selection button.
    for (const QString& titulo : {QStringLiteral("Portada (COV)"), QStringLiteral("Fondo (BG)")}) {
        QCheckBox* casilla = nullptr;
        for (QGroupBox* slot : visor->ventana->findChildren<QGroupBox*>()) {
            if (slot->title() == titulo)
                casilla = slot->findChild<QCheckBox*>();
        }
        QVERIFY2(casilla, qPrintable(titulo));
        QCOMPARE(casilla->text(), QStringLiteral("Seleccionar"));
        casilla->click();
    }
    QAbstractButton* descargar =
        test::findButton(visor->ventana, "Descargar Imágenes Seleccionadas");
    QVERIFY(descargar);
    descargar->click();
    const QDir carpeta(drive.path("OSDXMB/ART/SLUS_200.62"));
    QCOMPARE(carpeta.entryList(QDir::Files, QDir::Name), (QStringList{"ICON0.png", "PIC1.png"}));
    QFile icono(carpeta.filePath("ICON0.png"));
    QVERIFY(icono.open(QIODevice::ReadOnly));
    QCOMPARE(icono.readAll(), portada);
    QFile imagenFondo(carpeta.filePath("PIC1.png"));
    QVERIFY(imagenFondo.open(QIODevice::ReadOnly));
    // The JPEG background as the PNG that OSDXMB loads.
    QCOMPARE(imagenFondo.readAll(), preparar_para_frontend(fondo).png);
    QCOMPARE(f.platform->refreshedFolders().size(), 2);
    QCOMPARE(f.prompts.calls().size(), 1);
    QCOMPARE(f.prompts.calls().first().titulo, QStringLiteral("Descarga Completa"));
    QCOMPARE(f.prompts.calls().first().texto, QStringLiteral("Se descargaron 2 de 2 imágenes."));
    QCOMPARE(f.prompts.calls().first().owner.data(), visor->ventana.data());
}

QTEST_MAIN(TestShellRoad)
#include "test_shell_road.moc"
