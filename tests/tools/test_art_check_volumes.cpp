// velmora-art-check and the program's own saver on the drives the front-ends read: FAT32 and
// exFAT volumes made afresh in a file and mounted through their FUSE drivers (fusefat;
// exfat-fuse over a loop device, since it mounts only block devices as root). Names there
// ignore case, though the drivers give X_COV.PNG and X_COV.png inode numbers of their own.
// Each case skips with its reason where FUSE, the drivers or the tools to make a volume are
// missing; every volume is unmounted, even when a case fails.
#include "art/art_layout.h"
#include "art/art_saver.h"
#include "picture/frontend_picture.h"
#include "core/settings.h"
#include "tests/support/fake_platform.h"
#include "tests/support/picture_fixtures.h"
#include "tests/support/program_run.h"
#include "tests/tools/art_check_report.h"
#include "tests/support/test_http_server.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <optional>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace velmora;
using namespace velmora::test;

namespace {

ResultadoPrograma revisar(const QStringList& argumentos)
{
    return ejecutar_programa(QStringLiteral(VELMORA_ART_CHECK_EXE), argumentos);
}

bool carga(const QByteArray& png)
{
    return revisar_carga_frontend(png).carga();
}

enum class Sistema
{
    Fat32,
    ExFat,
};

// One volume in an image file, mounted through FUSE for the life of the object.
class Volumen
{
public:
    Volumen(const Volumen&) = delete;
    Volumen& operator=(const Volumen&) = delete;
    Volumen() = default;
    ~Volumen() { desmontar(); }

    // Makes and mounts a volume of `megas` MB; the reason it cannot, or empty.
    QString montar(Sistema sistema, int megas)
    {
#ifndef Q_OS_LINUX
        Q_UNUSED(sistema);
        Q_UNUSED(megas);
        return QStringLiteral("FUSE volumes are made on Linux only");
#else
        if (!m_carpeta.isValid())
            return QStringLiteral("no temporary folder");
        if (!QFileInfo::exists(QStringLiteral("/dev/fuse")))
            return QStringLiteral("/dev/fuse is missing: no FUSE here");
        const bool fat = sistema == Sistema::Fat32;
        const QString mkfs = herramienta(fat ? "mkfs.vfat" : "mkfs.exfat");
        const QString driver = herramienta(fat ? "fusefat" : "mount.exfat-fuse");
        if (mkfs.isEmpty() || driver.isEmpty())
            return fat ? QStringLiteral("needs mkfs.vfat and fusefat (Debian: dosfstools, fusefat)")
                       : QStringLiteral("needs mkfs.exfat and mount.exfat-fuse (Debian: exfatprogs, "
                                        "exfat-fuse)");
        m_imagen = m_carpeta.filePath(QStringLiteral("volumen.img"));
        m_raiz = m_carpeta.filePath(QStringLiteral("montado"));
        QDir().mkpath(m_raiz);
        {
            QFile imagen(m_imagen);
            if (!imagen.open(QIODevice::WriteOnly) || !imagen.resize(qint64(megas) << 20))
                return QStringLiteral("cannot make the image file");
        }
        const ResultadoPrograma hecho = fat ? ejecutar_programa(mkfs, {"-F", "32", m_imagen})
                                            : ejecutar_programa(mkfs, {m_imagen});
        if (hecho.estado != 0)
            return QStringLiteral("%1 failed: %2").arg(mkfs, hecho.errores.trimmed());
        QString dispositivo = m_imagen;
        if (!fat) {
            // As root the exFAT driver mounts only block devices.
            if (::geteuid() != 0)
                return QStringLiteral("the exFAT volume needs a loop device, which needs root");
            const QString losetup = herramienta("losetup");
            const ResultadoPrograma lazo =
                losetup.isEmpty() ? ResultadoPrograma{}
                                  : ejecutar_programa(losetup, {"--find", "--show", m_imagen});
            if (lazo.estado != 0)
                return QStringLiteral("no loop device for the exFAT volume: %1")
                    .arg(lazo.errores.trimmed());
            m_lazo = lazo.salida.trimmed();
            dispositivo = m_lazo;
        }
        const ResultadoPrograma montado =
            fat ? ejecutar_programa(driver, {"-o", "rw+", dispositivo, m_raiz}, 30000)
                : ejecutar_programa(driver, {dispositivo, m_raiz}, 30000);
        if (montado.estado != 0 || !montado_de_verdad()) {
            desmontar();
            return QStringLiteral("%1 did not mount the volume: %2")
                .arg(driver, (montado.errores + montado.salida).trimmed().left(300));
        }
        m_montado = true;
        return {};
#endif
    }

    void desmontar()
    {
        if (m_montado || montado_de_verdad()) {
            const QString fusermount = herramienta("fusermount");
            if (fusermount.isEmpty() || ejecutar_programa(fusermount, {"-u", m_raiz}, 30000).estado != 0)
                ejecutar_programa(QStringLiteral("umount"), {"-l", m_raiz}, 30000);
            m_montado = false;
        }
        if (!m_lazo.isEmpty()) {
            // The driver lets go of the device as it ends, a moment after the unmount.
            for (int intento = 0; intento < 50; ++intento) {
                if (ejecutar_programa(QStringLiteral("losetup"), {"-d", m_lazo}, 10000).estado == 0)
                    break;
                QThread::msleep(100);
            }
            m_lazo.clear();
        }
    }

    QString raiz() const { return m_raiz; }

private:
    static QString herramienta(const char* nombre)
    {
        return QStandardPaths::findExecutable(
            QString::fromLatin1(nombre),
            {"/usr/sbin", "/sbin", "/usr/bin", "/bin", "/usr/local/sbin", "/usr/local/bin"});
    }

    bool montado_de_verdad() const
    {
        if (m_raiz.isEmpty())
            return false;
        QFile montajes(QStringLiteral("/proc/self/mounts"));
        if (!montajes.open(QIODevice::ReadOnly))
            return false;
        const QByteArray destino = " " + QFile::encodeName(m_raiz) + " ";
        return montajes.readAll().contains(destino);
    }

    QTemporaryDir m_carpeta;
    QString m_imagen;
    QString m_raiz;
    QString m_lazo;
    bool m_montado = false;
};

} // namespace

class TestArtCheckVolumes : public QObject
{
    Q_OBJECT

    std::unique_ptr<Volumen> m_volumen;
    QByteArray m_jpeg;
    QByteArray m_png;
    QByteArray m_otro_png;
    QByteArray m_gris;

    // A fresh volume of the row's file system, or a skip with the reason.
    QString volumen_nuevo(int megas = 40)
    {
        QFETCH(int, sistema);
        m_volumen = std::make_unique<Volumen>();
        return m_volumen->montar(Sistema(sistema), megas);
    }

    // Fills the volume at `raiz` with one file, until not a byte more fits.
    static void llenar(const QString& raiz)
    {
        QFile relleno(raiz + QStringLiteral("/relleno.bin"));
        QVERIFY(relleno.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray bloque(1 << 20, '\xAA');
        while (relleno.write(bloque) == bloque.size()) {
        }
        const QByteArray poco(512, '\xAA');
        while (relleno.write(poco) > 0) {
        }
    }

    static void filas()
    {
        QTest::addColumn<int>("sistema");
        QTest::newRow("FAT32") << int(Sistema::Fat32);
        QTest::newRow("exFAT") << int(Sistema::ExFat);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_jpeg = codificar(dibujo({300, 400}), "JPEG", 90);
        m_png = codificar(dibujo({64, 48}), "PNG");
        m_otro_png = codificar(dibujo({48, 64}), "PNG");
        m_gris = pngCrudo(40, 60, 8, 0);
    }

    void cleanup() { m_volumen.reset(); }

    // The report, --fix, a second run: a JPEG converted beside, a grey PNG mended in place,
    // a loading PNG under a name that differs only in case renamed, a grey one under such a
    // name renamed and mended, and the files no front-end looks for left alone.
    void arreglo_en_la_unidad_data() { filas(); }
    void arreglo_en_la_unidad()
    {
        if (const QString motivo = volumen_nuevo(); !motivo.isEmpty())
            QSKIP(qPrintable(motivo));
        const QString raiz = m_volumen->raiz();
        const QString juego = QStringLiteral("OSDXMB/ART/SLUS_200.62/");
        const QMap<QString, QByteArray> antes = {
            {"ART/A_COV.jpg", m_jpeg},
            {"ART/B_COV.png", m_gris},
            {"ART/C_COV.PNG", m_png},
            {"ART/D_COV.PNG", m_gris},
            {"ART/._A_COV.png", QByteArray("\0\5\26\7 AppleDouble", 17)},
            {juego + "ICON0.jpg", m_jpeg},
            {juego + "pic1.PNG", m_png},
            {juego + "SLUS_200.62_COV2.png", m_png},
        };
        for (auto it = antes.cbegin(); it != antes.cend(); ++it)
            QVERIFY(escribir_archivo(raiz + QLatin1Char('/') + it.key(), it.value()));

        const ResultadoPrograma informe = revisar({raiz});
        QCOMPARE(informe.estado, 1);
        QCOMPARE(veredictos(informe.salida),
                 (QMap<QString, QString>{{"ART/A_COV.jpg", "nombre no PNG"},
                                         {"ART/B_COV.png", "gris"},
                                         {"ART/C_COV.PNG", "nombre no PNG"},
                                         {"ART/D_COV.PNG", "nombre no PNG"},
                                         {"ART/._A_COV.png", "nombre que no se busca"},
                                         {juego + "ICON0.jpg", "nombre no PNG"},
                                         {juego + "pic1.PNG", "carga"},
                                         {juego + "SLUS_200.62_COV2.png", "nombre que no se busca"}}));
        QCOMPARE(archivos_bajo(raiz), antes);

        const ResultadoPrograma arreglo = revisar({raiz, QStringLiteral("--fix")});
        QVERIFY2(arreglo.errores.isEmpty(), qPrintable(arreglo.errores));
        QCOMPARE(arreglo.estado, 0);
        const QMap<QString, QByteArray> despues = archivos_bajo(raiz);
        QCOMPARE(despues.keys(),
                 (QStringList{"ART/._A_COV.png", "ART/A_COV.jpg", "ART/A_COV.png", "ART/B_COV.png",
                              "ART/C_COV.png", "ART/D_COV.png", juego + "ICON0.jpg",
                              juego + "ICON0.png", juego + "SLUS_200.62_COV2.png", juego + "pic1.PNG",
                              "velmora-originals/ART/B_COV.png", "velmora-originals/ART/C_COV.PNG",
                              "velmora-originals/ART/D_COV.PNG"}));
        for (const QString& ruta : {QStringLiteral("ART/A_COV.png"), QStringLiteral("ART/B_COV.png"),
                                    QStringLiteral("ART/C_COV.png"), QStringLiteral("ART/D_COV.png"),
                                    juego + "ICON0.png"})
            QVERIFY2(carga(despues.value(ruta)), qPrintable(ruta));
        QCOMPARE(despues.value("ART/C_COV.png"), m_png); // renamed, not rewritten
        QCOMPARE(despues.value("velmora-originals/ART/B_COV.png"), m_gris);
        QCOMPARE(despues.value("velmora-originals/ART/C_COV.PNG"), m_png);
        QCOMPARE(despues.value("velmora-originals/ART/D_COV.PNG"), m_gris);

        const ResultadoPrograma otra_vez = revisar({raiz, QStringLiteral("--fix")});
        QCOMPARE(otra_vez.estado, 0);
        QVERIFY2(!otra_vez.salida.contains(QStringLiteral("->")), qPrintable(otra_vez.salida));
        QCOMPARE(archivos_bajo(raiz), despues);
    }

    // --replace with a grey X_COV.PNG beside a loading Y_COV.PNG: each is given the name OPL
    // opens and the originals kept; neither leaves ART/, whatever the inode numbers say.
    void replace_no_vacia_art_data() { filas(); }
    void replace_no_vacia_art()
    {
        if (const QString motivo = volumen_nuevo(); !motivo.isEmpty())
            QSKIP(qPrintable(motivo));
        const QString raiz = m_volumen->raiz();
        QVERIFY(escribir_archivo(raiz + "/ART/X_COV.PNG", m_gris));
        QVERIFY(escribir_archivo(raiz + "/ART/Y_COV.PNG", m_png));
        QVERIFY(escribir_archivo(raiz + "/ART/Z_COV.jpg", m_jpeg));

        const ResultadoPrograma r = revisar({raiz, QStringLiteral("--replace")});
        QVERIFY2(r.errores.isEmpty(), qPrintable(r.errores));
        QCOMPARE(r.estado, 0);
        const QMap<QString, QByteArray> despues = archivos_bajo(raiz);
        QCOMPARE(despues.keys(),
                 (QStringList{"ART/X_COV.png", "ART/Y_COV.png", "ART/Z_COV.png",
                              "velmora-originals/ART/X_COV.PNG", "velmora-originals/ART/Y_COV.PNG",
                              "velmora-originals/ART/Z_COV.jpg"}));
        for (const char* ruta : {"ART/X_COV.png", "ART/Y_COV.png", "ART/Z_COV.png"})
            QVERIFY2(carga(despues.value(ruta)), ruta);
        QCOMPARE(despues.value("ART/Y_COV.png"), m_png);
        QCOMPARE(despues.value("velmora-originals/ART/X_COV.PNG"), m_gris);
        QCOMPARE(despues.value("velmora-originals/ART/Z_COV.jpg"), m_jpeg);

        for (const QStringList& argumentos :
             {QStringList{raiz}, QStringList{raiz, QStringLiteral("--replace")}}) {
            const ResultadoPrograma otra_vez = revisar(argumentos);
            QCOMPARE(otra_vez.estado, 0);
            QVERIFY(!otra_vez.salida.contains(QStringLiteral("->")));
            QCOMPARE(archivos_bajo(raiz), despues);
        }
    }

    // A case-only rename cut between its two steps, and a temporary file of a write cut short:
    // the report says so, --fix finishes the rename and leaves no temporary file.
    void revision_interrumpida_data() { filas(); }
    void revision_interrumpida()
    {
        if (const QString motivo = volumen_nuevo(); !motivo.isEmpty())
            QSKIP(qPrintable(motivo));
        const QString raiz = m_volumen->raiz();
        QByteArray cortado = m_otro_png;
        cortado.chop(30);
        QVERIFY(escribir_archivo(raiz + "/ART/X_COV.png.velmora-renombrando", m_png));
        QVERIFY(escribir_archivo(raiz + "/ART/Y_COV.png", m_gris));
        QVERIFY(escribir_archivo(raiz + "/ART/Y_COV.png.k3J9pQ", cortado));

        const ResultadoPrograma informe = revisar({raiz});
        QCOMPARE(informe.estado, 1);
        QCOMPARE(veredictos(informe.salida).value("ART/X_COV.png.velmora-renombrando"),
                 QStringLiteral("renombrado a medias"));
        QCOMPARE(veredictos(informe.salida).value("ART/Y_COV.png.k3J9pQ"), QStringLiteral("temporal"));

        const ResultadoPrograma arreglo = revisar({raiz, QStringLiteral("--fix")});
        QVERIFY2(arreglo.errores.isEmpty(), qPrintable(arreglo.errores));
        QCOMPARE(arreglo.estado, 0);
        QVERIFY(arreglo.salida.contains(QStringLiteral("Terminado lo que dejó una revisión interrumpida")));
        const QMap<QString, QByteArray> despues = archivos_bajo(raiz);
        QCOMPARE(despues.keys(), (QStringList{"ART/X_COV.png", "ART/Y_COV.png",
                                              "velmora-originals/ART/Y_COV.png"}));
        QCOMPARE(despues.value("ART/X_COV.png"), m_png);
        QVERIFY(carga(despues.value("ART/Y_COV.png")));
    }

    // A full volume: each file that cannot be written is named with the cause in words, the
    // exit status is 2, and nothing is left half-written or in a temporary file.
    void disco_lleno_data() { filas(); }
    void disco_lleno()
    {
        if (const QString motivo = volumen_nuevo(); !motivo.isEmpty())
            QSKIP(qPrintable(motivo));
        const QString raiz = m_volumen->raiz();
        QVERIFY(escribir_archivo(raiz + "/ART/A_COV.jpg", m_jpeg));
        QVERIFY(escribir_archivo(raiz + "/ART/B_COV.png", m_gris));
        QMap<QString, QByteArray> antes = archivos_bajo(raiz);
        llenar(raiz);
        const ResultadoPrograma r = revisar({raiz, QStringLiteral("--fix")});
        QCOMPARE(r.estado, 2);
        QVERIFY2(r.errores.contains(QStringLiteral("no se puede escribir ART/A_COV.png: disco lleno")),
                 qPrintable(r.errores));
        QVERIFY2(r.errores.contains(
                     QStringLiteral("no se puede escribir velmora-originals/ART/B_COV.png: disco lleno")),
                 qPrintable(r.errores));
        QVERIFY2(r.salida.contains(QStringLiteral("Imágenes que siguen sin cargar: 2.")),
                 qPrintable(r.salida));
        QMap<QString, QByteArray> despues = archivos_bajo(raiz);
        despues.remove(QStringLiteral("relleno.bin"));
        antes.remove(QStringLiteral("relleno.bin"));
        QCOMPARE(despues, antes);
        QVERIFY(!QFileInfo::exists(raiz + "/velmora-originals/ART/B_COV.png"));
    }

    // The program's own saver, a save over an existing ICON0.png and one with icon0.PNG there:
    // one file under the name it saves, holding the new picture, and no temporary file.
    void el_guardado_del_programa_data() { filas(); }
    void el_guardado_del_programa()
    {
        if (const QString motivo = volumen_nuevo(); !motivo.isEmpty())
            QSKIP(qPrintable(motivo));
        TestHttpServer servidor;
        QVERIFY(servidor.listening());
        servidor.setRoute("/art/SLUS_200.62_ICO.png", Route::ok(m_otro_png, "image/png"));
        const QString url = servidor.base() + QStringLiteral("/art/SLUS_200.62_ICO.png");
        FakePlatform plataforma;
        Settings ajustes;
        for (const auto& [carpeta, existente] : {std::pair{"uno", "ICON0.png"}, std::pair{"dos", "icon0.PNG"}}) {
            const QString base = m_volumen->raiz() + QLatin1Char('/') + QLatin1String(carpeta) + QLatin1Char('/');
            const Resultado<DestinoArte, FalloDestino> r =
                destino_arte(MODO_OSDXMB, base, url, QStringLiteral("SLUS_200.62"));
            QVERIFY(r);
            QVERIFY(
                escribir_archivo(r->carpeta + QLatin1Char('/') + QLatin1String(existente), m_png));
            const Resultado<> guardada = guardar_arte(ajustes, plataforma, url, *r);
            QVERIFY2(guardada, qPrintable(guardada.error()));
            const QMap<QString, QByteArray> en_la_carpeta = archivos_bajo(r->carpeta);
            QCOMPARE(en_la_carpeta.keys(), QStringList{r->nombre_archivo});
            QCOMPARE(en_la_carpeta.first(), m_otro_png);
        }
    }

    // The saver on a full volume: the existing picture is left as it was, no temporary file
    // stays, and the message says the disk is full.
    void el_guardado_en_una_unidad_llena_data() { filas(); }
    void el_guardado_en_una_unidad_llena()
    {
        if (const QString motivo = volumen_nuevo(); !motivo.isEmpty())
            QSKIP(qPrintable(motivo));
        TestHttpServer servidor;
        QVERIFY(servidor.listening());
        servidor.setRoute("/art/SLUS_200.62_ICO.png", Route::ok(m_otro_png, "image/png"));
        const QString url = servidor.base() + QStringLiteral("/art/SLUS_200.62_ICO.png");
        const Resultado<DestinoArte, FalloDestino> r = destino_arte(
            MODO_OSDXMB, m_volumen->raiz() + QLatin1Char('/'), url, QStringLiteral("SLUS_200.62"));
        QVERIFY(r);
        QVERIFY(escribir_archivo(r->carpeta + QStringLiteral("/ICON0.png"), m_png));
        llenar(m_volumen->raiz());
        const QMap<QString, QByteArray> antes = archivos_bajo(r->carpeta);
        FakePlatform plataforma;
        const Resultado<> guardada = guardar_arte(Settings{}, plataforma, url, *r);
        QVERIFY(!guardada);
        QVERIFY2(guardada.error().contains(QStringLiteral("disco lleno")),
                 qPrintable(guardada.error()));
        QCOMPARE(archivos_bajo(r->carpeta), antes);
    }
};

QTEST_GUILESS_MAIN(TestArtCheckVolumes)
#include "test_art_check_volumes.moc"
