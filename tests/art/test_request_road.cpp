// One request from the drive scan to the picture files on the drive, through the real engine
// pieces: the hard-disk tool stand-in, a fake platform whose volume is a real folder, the
// folder listing, the catalogue and picture server over HTTPS on 127.0.0.1, and the save.
#include "art/art_layout.h"
#include "art/art_saver.h"
#include "art/catalogue_client.h"
#include "picture/frontend_picture.h"
#include "core/paths.h"
#include "sources/drive_scan.h"
#include "sources/listing_workers.h"
#include "tests/support/fake_platform.h"
#include "tests/support/hdl_stand_in.h"
#include "tests/support/picture_fixtures.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_http_server.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <thread>

using namespace velmora;
using velmora::test::Route;
using velmora::test::TestHttpServer;

class TestRequestRoad final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void usb_drive_to_osdxmb_files();
};

void TestRequestRoad::usb_drive_to_osdxmb_files()
{
    // The drive: E:\DVD with one image whose code is only inside it, and one text file.
    test::Sandbox drive;
    QVERIFY(drive.writeSparseFile(QStringLiteral("DVD/Mi Juego.iso"), 16 * 1024 * 1024,
                                  {{0x828A0, "cdrom0:\\SLUS_200.62;1"}}));
    QVERIFY(drive.writeFile(QStringLiteral("DVD/leeme.txt"), "x"));
    const QString raiz = drive.root() + QLatin1Char('/');

    test::HdlStandIn tool;
    QVERIFY(tool.valid());
    tool.respond(QStringLiteral("query"), 0,
                 "Hard drives:\n\thdd0: 500107 MB, formatted Windows disk\nOptical drives:\n");
    test::FakePlatform platform;
    platform.setVolumes({{QStringLiteral("/dev/sdb1"), raiz, QStringLiteral("FAT32"),
                          QStringLiteral("rw,removable")},
                         {QStringLiteral("/dev/sda2"), QStringLiteral("/"), QStringLiteral("ext4"),
                          QStringLiteral("rw,fixed")}});

    VELMORA_SKIP_UNUSABLE_TLS_SERVER();
    TestHttpServer server(TestHttpServer::Transport::Tls);
    QVERIFY(server.listening());
    Settings settings = tool.settings();
    settings.api_base = server.base();
    settings.extra_ca_certificates = {TestHttpServer::caCertificatePem()};

    // 1. The scan finds the stick and nothing else.
    const QList<Partition> unidades = escanear_unidades_compatibles(settings, platform);
    QCOMPARE(unidades.size(), 1);
    QCOMPARE(unidades[0].mountpoint(), raiz);

    // 2. The listing of its DVD folder, on a worker as the program runs it.
    ColaListado cola_listado;
    std::thread([&] {
        trabajo_listar_juegos_fs(unir_ruta(unidades[0].mountpoint(), QStringLiteral("DVD")),
                                 cola_listado);
    }).join();
    std::optional<MensajeListado> m;
    for (MensajeListado siguiente; cola_listado.try_get(siguiente);)
        m = siguiente;
    QVERIFY(m && m->tipo == QLatin1String("resultado"));
    QCOMPARE(m->data.size(), 1);
    const Juego juego = m->data.first();
    QCOMPARE(juego.nombre, QStringLiteral("Mi Juego"));
    QCOMPARE(juego.codigo, QStringLiteral("SLUS_200.62"));

    // 3. The catalogue, asked on a worker.
    const QByteArray cov = server.base().toLatin1() + "/img/SLUS_200.62_COV.png";
    const QByteArray bg = server.base().toLatin1() + "/img/SLUS_200.62_BG_00.jpg";
    server.setRoute("/api.php",
                    Route::ok("{\"error\": false, \"artes\": [\"" + cov + "\", \"" + bg + "\"]}"));
    const QByteArray portada = test::codificar(test::dibujo({64, 64}), "PNG");
    const QByteArray fondo = test::codificar(test::dibujo({64, 48}), "JPEG");
    server.setRoute("/img/SLUS_200.62_COV.png", Route::ok(portada, "image/png"));
    server.setRoute("/img/SLUS_200.62_BG_00.jpg", Route::ok(fondo, "image/jpeg"));
    MessageQueue<ResultadoCatalogo> cola_artes;
    std::thread([&] { encontrar_artes_online(settings, juego.codigo, cola_artes); }).join();
    ResultadoCatalogo respuesta;
    QVERIFY(cola_artes.try_get(respuesta));
    if (!respuesta)
        QFAIL(qPrintable(respuesta.error().motivo));
    const ArtesClasificadas& artes = *respuesta;
    QCOMPARE(artes.value(QStringLiteral("COV")), QStringList{QString::fromLatin1(cov)});
    QCOMPARE(artes.value(QStringLiteral("BG")), QStringList{QString::fromLatin1(bg)});

    // 4. COV and BG saved in the OSDXMB layout on the drive itself.
    for (const QString& categoria : {QStringLiteral("COV"), QStringLiteral("BG")}) {
        const QString url = artes.value(categoria).first();
        const Resultado<DestinoArte, FalloDestino> r =
            destino_arte(MODO_OSDXMB, raiz, url, juego.codigo);
        QVERIFY(r);
        const Resultado<> guardada = guardar_arte(settings, platform, url, *r);
        QVERIFY2(guardada, qPrintable(guardada.error()));
    }
    const QDir carpeta(drive.path(QStringLiteral("OSDXMB/ART/SLUS_200.62")));
    QCOMPARE(carpeta.entryList(QDir::Files, QDir::Name), (QStringList{"ICON0.png", "PIC1.png"}));
    QFile icono(carpeta.filePath(QStringLiteral("ICON0.png")));
    QVERIFY(icono.open(QIODevice::ReadOnly));
    QCOMPARE(icono.readAll(), portada);
    // The JPEG background as the PNG that OSDXMB loads.
    QFile imagenFondo(carpeta.filePath(QStringLiteral("PIC1.png")));
    QVERIFY(imagenFondo.open(QIODevice::ReadOnly));
    QCOMPARE(imagenFondo.readAll(), preparar_para_frontend(fondo).png);
    QCOMPARE(platform.refreshedFolders().size(), 2);
    QCOMPARE(server.targets().first(), QByteArray("/api.php?juego=SLUS_200.62"));
}

QTEST_GUILESS_MAIN(TestRequestRoad)
#include "test_request_road.moc"
