// velmora-art-fetch, its real program against a catalogue served on loopback, on drives and
// folders of disc images made in a temporary folder: what it writes (the saver's own bytes),
// what a second run, --dry-run and --all do, the exit codes, a run cut short with Ctrl+C and
// finished by the next, and a PlayStation 2 disk read through the real hard-disk tool.
#include "picture/frontend_picture.h"
#include "core/settings.h"
#include "tests/support/picture_fixtures.h"
#include "tests/support/program_run.h"
#include "tests/support/real_hdl_tool.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/test_http_server.h"
#include "tools/art_fetch/art_fetch_run.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

using namespace velmora;
using namespace velmora::test;

namespace {

using Resultado = ResultadoPrograma;

Resultado ejecutar(const QStringList& argumentos)
{
    return ejecutar_programa(QStringLiteral(VELMORA_ART_FETCH_EXE), argumentos);
}

// Only the art: what lies under ART/ and OSDXMB/.
QMap<QString, QByteArray> arte(const QString& raiz)
{
    QMap<QString, QByteArray> archivos;
    const QMap<QString, QByteArray> todo = archivos_bajo(raiz);
    for (auto it = todo.cbegin(); it != todo.cend(); ++it) {
        if (it.key().startsWith(QLatin1String("ART/")) ||
            it.key().startsWith(QLatin1String("OSDXMB/")))
            archivos.insert(it.key(), it.value());
    }
    return archivos;
}

// The lines of `salida` that start with `prefijo`, without it, sorted.
QStringList lineas(const QString& salida, const QString& prefijo)
{
    QStringList encontradas;
    for (const QString& linea : salida.split(QLatin1Char('\n'))) {
        if (linea.startsWith(prefijo))
            encontradas.append(QDir::fromNativeSeparators(linea.mid(prefijo.size())));
    }
    encontradas.sort();
    return encontradas;
}

QByteArray respuesta(const QStringList& urls)
{
    return QJsonDocument(QJsonObject{{"error", false}, {"artes", QJsonArray::fromStringList(urls)}})
        .toJson(QJsonDocument::Compact);
}

QByteArray imagen_con_codigo(const QByteArray& codigo)
{
    // The code where a disc's SYSTEM.CNF names its boot file, in the first 2 MiB.
    QByteArray datos(64 * 1024, '\0');
    const QByteArray boot = "BOOT2 = cdrom0:\\" + codigo + ";1\n";
    datos.replace(40000, boot.size(), boot);
    return datos;
}

} // namespace

class TestArtFetch : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    TestHttpServer m_catalogo;
    QByteArray m_portada_jpeg; // converted on the way
    QByteArray m_fondo_png;    // loads as it is: written byte for byte
    QByteArray m_logo_png;
    int m_copias = 0;

    QString base() const { return m_catalogo.base(); }

    QString arte_url(const QString& nombre) const { return base() + QStringLiteral("/art/") + nombre; }

    int peticiones(const QByteArray& prefijo) const
    {
        int n = 0;
        for (const QByteArray& objetivo : m_catalogo.targets())
            n += objetivo.startsWith(prefijo) ? 1 : 0;
        return n;
    }

    // A drive with DVD/ and CD/: a code in a name, a code only inside its image, a game with
    // no code anywhere, and the games the catalogue treats badly.
    QString unidad()
    {
        const QString raiz = m_dir.filePath(QStringLiteral("unidad%1").arg(++m_copias));
        escribir_archivo(raiz + QStringLiteral("/DVD/SLUS_200.01.Primer Juego.iso"), QByteArray(4096, 'x'));
        escribir_archivo(raiz + QStringLiteral("/CD/Segundo Juego.iso"), imagen_con_codigo("SLUS_200.02"));
        escribir_archivo(raiz + QStringLiteral("/DVD/SLUS_200.03.Catalogo Roto.iso"), QByteArray(4096, 'x'));
        escribir_archivo(raiz + QStringLiteral("/DVD/SLUS_200.04.Sin Arte.iso"), QByteArray(4096, 'x'));
        escribir_archivo(raiz + QStringLiteral("/DVD/SLUS_200.05.Respuesta Lenta.zso"), QByteArray(4096, 'x'));
        escribir_archivo(raiz + QStringLiteral("/DVD/Sin codigo.iso"), QByteArray(4096, 'x'));
        return raiz;
    }

    Resultado fetch(const QString& raiz, QStringList mas = {})
    {
        mas.prepend(raiz);
        mas << QStringLiteral("--catalogue") << base();
        return ejecutar(mas);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_catalogo.listening());
        m_catalogo.setKeepAlive(true);
        m_portada_jpeg = codificar(portada_de_prueba({300, 420}), "JPEG", 90);
        m_fondo_png = codificar(dibujo({320, 180}), "PNG");
        m_logo_png = codificar(dibujo({120, 60}), "PNG");
        QVERIFY(!preparar_para_frontend(m_fondo_png).convertida);
        QVERIFY(preparar_para_frontend(m_portada_jpeg).convertida);

        const auto rutas = [this](const QString& codigo, const QStringList& categorias) {
            QStringList urls;
            for (const QString& categoria : categorias) {
                const QString nombre = QStringLiteral("%1_%2.%3").arg(
                    codigo, categoria,
                    categoria == QLatin1String("COV") ? QStringLiteral("jpg") : QStringLiteral("png"));
                urls.append(arte_url(nombre));
                const QByteArray& bytes = categoria == QLatin1String("COV")  ? m_portada_jpeg
                                          : categoria == QLatin1String("BG") ? m_fondo_png
                                                                            : m_logo_png;
                m_catalogo.setRoute("/art/" + nombre.toUtf8(),
                                    Route::ok(bytes, categoria == QLatin1String("COV")
                                                         ? "image/jpeg"
                                                         : "image/png"));
            }
            m_catalogo.setRoute("/api.php?juego=" + codigo.toUtf8(), Route::ok(respuesta(urls)));
        };
        rutas(QStringLiteral("SLUS_200.01"), {"COV", "BG", "LGO"});
        rutas(QStringLiteral("SLUS_200.02"), {"COV", "BG"});
        m_catalogo.setRoute("/api.php?juego=SLUS_200.03", Route::withStatus(500, "fallo interno"));
        m_catalogo.setRoute("/api.php?juego=SLUS_200.04",
                            Route::ok(QJsonDocument(QJsonObject{{"error", true}}).toJson()));
        rutas(QStringLiteral("SLUS_200.05"), {"COV", "BG"});
        Route lenta = Route::ok(respuesta({arte_url("SLUS_200.05_COV.jpg"),
                                           arte_url("SLUS_200.05_BG.png")}));
        lenta.delay = std::chrono::milliseconds(1500);
        m_catalogo.setRoute("/api.php?juego=SLUS_200.05", lenta);
    }

    // The first run writes the program's own files and bytes and names every other outcome;
    // a second writes nothing and asks the catalogue only for games that still lack art; a
    // picture spoiled on the drive is fetched again; --all fetches everything again.
    void writes_what_is_missing_and_only_that()
    {
        const QString raiz = unidad();
        const QStringList cov_bg = {QStringLiteral("--categories"), QStringLiteral("COV,BG")};
        const Resultado primera = fetch(raiz, cov_bg);
        QCOMPARE(primera.estado, 2); // the catalogue's 500
        const QMap<QString, QByteArray> escritas = arte(raiz);
        const QByteArray portada = preparar_para_frontend(m_portada_jpeg).png;
        const QMap<QString, QByteArray> esperadas = {
            {"ART/SLUS_200.01_COV.png", portada}, {"ART/SLUS_200.01_BG.png", m_fondo_png},
            {"ART/SLUS_200.02_COV.png", portada}, {"ART/SLUS_200.02_BG.png", m_fondo_png},
            {"ART/SLUS_200.05_COV.png", portada}, {"ART/SLUS_200.05_BG.png", m_fondo_png},
        };
        QCOMPARE(escritas.keys(), esperadas.keys());
        QVERIFY(escritas == esperadas);
        QCOMPARE(lineas(primera.salida, QStringLiteral("escrita: ")).size(), 6);
        QVERIFY2(primera.salida.contains(QStringLiteral("sin arte en el catálogo: SLUS_200.04 COV,BG "
                                                        "(SLUS_200.04.Sin Arte)")),
                 qPrintable(primera.salida));
        QVERIFY(primera.salida.contains(QStringLiteral("sin código: Sin codigo")));
        QVERIFY2(primera.errores.contains(QStringLiteral("SLUS_200.03: no se pudo consultar el "
                                                         "catálogo (SLUS_200.03.Catalogo Roto)")),
                 qPrintable(primera.errores));
        QVERIFY(primera.errores.contains(QStringLiteral("500")));
        QVERIFY(primera.salida.contains(QStringLiteral("Juegos: 6 (sin código: 1)\n")));
        QVERIFY(primera.salida.contains(QStringLiteral("Imágenes escritas: 6 (COV 3, BG 3)\n")));
        QVERIFY(primera.salida.contains(QStringLiteral("Sin arte en el catálogo: 2\n")));
        QVERIFY(primera.salida.contains(QStringLiteral("Fallos: 1\n  SLUS_200.03: ")));
        // The failed lookup was tried again once.
        QCOMPARE(peticiones("/api.php?juego=SLUS_200.03"), 2);

        const int pedidas_antes = peticiones("/art/");
        const int consultas_01 = peticiones("/api.php?juego=SLUS_200.01");
        const Resultado segunda = fetch(raiz, cov_bg);
        QCOMPARE(segunda.estado, 2);
        QVERIFY(arte(raiz) == esperadas);
        QCOMPARE(peticiones("/art/"), pedidas_antes);
        QCOMPARE(peticiones("/api.php?juego=SLUS_200.01"), consultas_01);
        QVERIFY(lineas(segunda.salida, QStringLiteral("escrita: ")).isEmpty());
        QVERIFY(segunda.salida.contains(QStringLiteral("Ya estaban: 6\n")));

        // A picture cut short on the drive does not load: it alone is fetched again.
        escribir_archivo(raiz + QStringLiteral("/ART/SLUS_200.02_BG.png"), m_fondo_png.left(100));
        const Resultado tercera = fetch(raiz, cov_bg);
        QCOMPARE(lineas(tercera.salida, QStringLiteral("escrita: ")),
                 QStringList{QStringLiteral("ART/SLUS_200.02_BG.png (BG, Segundo Juego)")});
        QVERIFY(arte(raiz) == esperadas);

        const Resultado todas = fetch(raiz, cov_bg + QStringList{QStringLiteral("--all")});
        QCOMPARE(lineas(todas.salida, QStringLiteral("escrita: ")).size(), 6);
        QVERIFY(arte(raiz) == esperadas);
    }

    // --dry-run writes nothing, not even a folder, and lists exactly what the run then writes;
    // exit codes follow what is still missing.
    void dry_run_lists_what_the_run_writes()
    {
        const QString raiz = unidad();
        const QMap<QString, QByteArray> antes = archivos_bajo(raiz);
        const Resultado ensayo = fetch(raiz, {QStringLiteral("--dry-run")});
        QCOMPARE(ensayo.estado, 2);
        QVERIFY(archivos_bajo(raiz) == antes);
        QVERIFY(!QFileInfo::exists(raiz + QStringLiteral("/ART")));
        QVERIFY(ensayo.salida.contains(QStringLiteral("Imágenes que se descargarían: 7")));

        const Resultado real = fetch(raiz);
        QStringList escritas;
        for (const QString& linea : lineas(real.salida, QStringLiteral("escrita: ")))
            escritas.append(linea.section(QStringLiteral(": "), 0, 0));
        escritas.sort();
        QCOMPARE(lineas(ensayo.salida, QStringLiteral("se descargaría: ")), escritas);
        QCOMPARE(escritas.size(), 7);

        // Only the games the catalogue knows, and only what it has: nothing fails, art is
        // missing (no ICO anywhere), or everything asked for is there.
        const QString sana = m_dir.filePath(QStringLiteral("sana"));
        escribir_archivo(sana + QStringLiteral("/DVD/SLUS_200.01.Primer Juego.iso"), QByteArray(4096, 'x'));
        QCOMPARE(fetch(sana).estado, 1);
        QCOMPARE(fetch(sana, {QStringLiteral("--categories"), QStringLiteral("cov,bg,lgo")}).estado,
                 0);
        QCOMPARE(fetch(sana, {QStringLiteral("--dry-run"), QStringLiteral("--categories"),
                              QStringLiteral("COV,LGO")})
                     .estado,
                 0);
    }

    // OSDXMB's layout from a folder of images without DVD/ (the free screen's kind of folder).
    void osdxmb_layout_from_a_plain_folder()
    {
        const QString raiz = m_dir.filePath(QStringLiteral("libre"));
        escribir_archivo(raiz + QStringLiteral("/SLUS_200.01 Primer.iso"), QByteArray(4096, 'x'));
        escribir_archivo(raiz + QStringLiteral("/otro.iso"), imagen_con_codigo("SLUS_200.02"));
        const Resultado r = fetch(raiz, {QStringLiteral("--osdxmb")});
        QCOMPARE(r.estado, 1); // SLUS_200.02 has no LGO
        const QByteArray portada = preparar_para_frontend(m_portada_jpeg).png;
        const QMap<QString, QByteArray> esperadas = {
            {"OSDXMB/ART/SLUS_200.01/ICON0.png", portada},
            {"OSDXMB/ART/SLUS_200.01/PIC1.png", m_fondo_png},
            {"OSDXMB/ART/SLUS_200.01/PIC2.png", m_logo_png},
            {"OSDXMB/ART/SLUS_200.02/ICON0.png", portada},
            {"OSDXMB/ART/SLUS_200.02/PIC1.png", m_fondo_png},
        };
        QVERIFY2(arte(raiz) == esperadas, qPrintable(arte(raiz).keys().join(QLatin1Char(' '))));
        const Resultado otra = fetch(raiz, {QStringLiteral("--osdxmb")});
        QVERIFY(otra.salida.contains(QStringLiteral("Ya estaban: 5\n")));
        QVERIFY(lineas(otra.salida, QStringLiteral("escrita: ")).isEmpty());
    }

    // A link where a picture goes, or on the way there, leads anywhere on a share: nothing is
    // written through it, and the run says so and ends as failed.
    void never_writes_through_a_link()
    {
#ifndef Q_OS_UNIX
        QSKIP("links are made with POSIX calls here");
#else
        const QString raiz = m_dir.filePath(QStringLiteral("enlaces"));
        const QString fuera = m_dir.filePath(QStringLiteral("fuera"));
        escribir_archivo(raiz + QStringLiteral("/DVD/SLUS_200.01.Primer Juego.iso"), QByteArray(4096, 'x'));
        escribir_archivo(raiz + QStringLiteral("/DVD/SLUS_200.02.Segundo.iso"), QByteArray(4096, 'x'));
        const QByteArray foto = codificar(dibujo({30, 20}), "PNG");
        escribir_archivo(fuera + QStringLiteral("/foto.png"), foto);
        QDir().mkpath(fuera + QStringLiteral("/osd"));
        QDir().mkpath(raiz + QStringLiteral("/ART"));
        QVERIFY(QFile::link(fuera + QStringLiteral("/foto.png"),
                            raiz + QStringLiteral("/ART/SLUS_200.01_COV.png")));
        QDir().mkpath(raiz + QStringLiteral("/OSDXMB"));
        QVERIFY(QFile::link(fuera + QStringLiteral("/osd"), raiz + QStringLiteral("/OSDXMB/ART")));

        const Resultado opl = fetch(raiz, {QStringLiteral("--categories"), QStringLiteral("COV")});
        QCOMPARE(opl.estado, 2);
        QVERIFY2(opl.errores.contains(QStringLiteral("ART/SLUS_200.01_COV.png es un enlace")),
                 qPrintable(opl.errores));
        QCOMPARE(archivos_bajo(fuera).value(QStringLiteral("foto.png")), foto);
        QVERIFY(QFileInfo(raiz + QStringLiteral("/ART/SLUS_200.01_COV.png")).isSymLink());
        QVERIFY(QFileInfo::exists(raiz + QStringLiteral("/ART/SLUS_200.02_COV.png")));

        const Resultado osd = fetch(raiz, {QStringLiteral("--osdxmb"), QStringLiteral("--categories"),
                                           QStringLiteral("COV")});
        QCOMPARE(osd.estado, 2);
        QVERIFY2(osd.errores.contains(QStringLiteral("OSDXMB/ART es un enlace")), qPrintable(osd.errores));
        QCOMPARE(archivos_bajo(fuera).keys(), QStringList{QStringLiteral("foto.png")});
#endif
    }

    void usage_errors_exit_2_and_touch_nothing_data()
    {
        QTest::addColumn<QStringList>("argumentos");
        QTest::addColumn<QString>("motivo");
        QTest::newRow("no path") << QStringList{} << "falta la ruta";
        QTest::newRow("unknown option") << QStringList{"X", "--fast"} << "opción desconocida: --fast";
        QTest::newRow("bad category") << QStringList{"X", "--categories", "COV,PORTADA"}
                                      << "categoría desconocida: PORTADA";
        QTest::newRow("jobs zero") << QStringList{"X", "--jobs", "0"} << "--jobs necesita";
        QTest::newRow("catalogue not http") << QStringList{"X", "--catalogue", "ftp://host"}
                                            << "--catalogue necesita";
        QTest::newRow("catalogue with a path")
            << QStringList{"X", "--catalogue", "https://host/otra/cosa"} << "--catalogue necesita";
        QTest::newRow("disk without --out") << QStringList{"hdd0:"} << "--out";
    }

    void usage_errors_exit_2_and_touch_nothing()
    {
        QFETCH(QStringList, argumentos);
        QFETCH(QString, motivo);
        const Resultado r = ejecutar(argumentos);
        QCOMPARE(r.estado, 2);
        QVERIFY2(r.errores.contains(motivo), qPrintable(r.errores));
        QVERIFY(r.errores.contains(QStringLiteral("Uso: velmora-art-fetch")));
    }

    // Ctrl+C in the middle: the run ends after the picture being written, leaves only whole
    // files, and the next run does what is left.
    void an_interrupted_run_is_finished_by_the_next()
    {
#ifndef Q_OS_UNIX
        QSKIP("Ctrl+C is sent as a POSIX signal here");
#else
        const QString raiz = m_dir.filePath(QStringLiteral("cortada"));
        QStringList urls;
        for (int i = 1; i <= 8; ++i) {
            const QString codigo = QStringLiteral("SLES_300.%1").arg(i, 2, 10, QLatin1Char('0'));
            escribir_archivo(raiz + QStringLiteral("/DVD/%1.Juego %2.iso").arg(codigo).arg(i),
                     QByteArray(4096, 'x'));
            const QString nombre = codigo + QStringLiteral("_COV.jpg");
            // Slow pictures: the signal lands while some are still coming.
            m_catalogo.setRoute("/art/" + nombre.toUtf8(),
                                Route::trickle(m_portada_jpeg, 4, std::chrono::milliseconds(150),
                                               "image/jpeg"));
            m_catalogo.setRoute("/api.php?juego=" + codigo.toUtf8(),
                                Route::ok(respuesta({arte_url(nombre)})));
        }
        QProcess proceso;
        proceso.start(QStringLiteral(VELMORA_ART_FETCH_EXE),
                      {raiz, QStringLiteral("--catalogue"), base(), QStringLiteral("--categories"),
                       QStringLiteral("COV"), QStringLiteral("--jobs"), QStringLiteral("2")});
        QVERIFY(proceso.waitForStarted());
        QByteArray salida;
        while (!salida.contains("escrita: ") && proceso.state() == QProcess::Running) {
            proceso.waitForReadyRead(100);
            salida += proceso.readAllStandardOutput();
        }
        ::kill(pid_t(proceso.processId()), SIGINT);
        QVERIFY(proceso.waitForFinished(30000));
        salida += proceso.readAllStandardOutput();
        QCOMPARE(proceso.exitCode(), 2);
        QVERIFY2(salida.contains("Interrumpida"), salida.constData());
        const QMap<QString, QByteArray> tras_corte = archivos_bajo(raiz + QStringLiteral("/ART"));
        QVERIFY(tras_corte.size() < 8);
        const QByteArray portada = preparar_para_frontend(m_portada_jpeg).png;
        for (auto it = tras_corte.cbegin(); it != tras_corte.cend(); ++it)
            QVERIFY2(it.value() == portada, qPrintable(it.key()));

        const Resultado siguiente = fetch(raiz, {QStringLiteral("--categories"), QStringLiteral("COV")});
        QCOMPARE(siguiente.estado, 0);
        QCOMPARE(lineas(siguiente.salida, QStringLiteral("escrita: ")).size(),
                 8 - int(tras_corte.size()));
        const QMap<QString, QByteArray> al_final = archivos_bajo(raiz + QStringLiteral("/ART"));
        QCOMPARE(al_final.size(), 8);
        for (const QByteArray& bytes : al_final)
            QVERIFY(bytes == portada);
#endif
    }

    // A PlayStation 2 disk, read through the real hard-disk tool; its art goes to --out.
    void a_ps2_disk_through_the_hard_disk_tool()
    {
        RealHdlTool herramienta;
        if (!herramienta.skipReason().isEmpty())
            QSKIP(qPrintable(herramienta.skipReason()));
        const QStringList codigos = {"SLUS_203.12", "SLES_503.30", "SLUS_200.62",
                                     "SCUS_972.68", "SLUS_200.02", "SLUS_215.15"};
        for (const QString& codigo : codigos) {
            const QString nombre = codigo + QStringLiteral("_COV.jpg");
            m_catalogo.setRoute("/art/" + nombre.toUtf8(), Route::ok(m_portada_jpeg, "image/jpeg"));
            m_catalogo.setRoute("/api.php?juego=" + codigo.toUtf8(),
                                Route::ok(respuesta({arte_url(nombre)})));
        }
        const QString salida = m_dir.filePath(QStringLiteral("arte_del_disco"));
        descarga::OpcionesDescarga opciones;
        opciones.ruta = herramienta.diskImage();
        opciones.disco = true;
        opciones.salida = salida;
        opciones.categorias = {QStringLiteral("COV")};
        Settings settings = herramienta.settings();
        settings.api_base = base();
        const std::atomic<bool> nunca{false};
        StdoutCapture captura;
        const int estado = descarga::ejecutar_descarga(opciones, settings, nunca);
        const QString texto_salida = captura.text();
        QCOMPARE(estado, 0);
        QStringList esperadas;
        for (const QString& codigo : codigos)
            esperadas.append(QStringLiteral("ART/%1_COV.png").arg(codigo));
        esperadas.sort();
        QCOMPARE(arte(salida).keys(), esperadas);
        QVERIFY2(texto_salida.contains(QStringLiteral("(COV, Ōkami)")), qPrintable(texto_salida));
    }
};

QTEST_GUILESS_MAIN(TestArtFetch)
#include "test_art_fetch.moc"
