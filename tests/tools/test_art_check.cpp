// velmora-art-check, its real program on real picture files in a temporary folder: one picture
// of every verdict, the report and its counts, what --fix and --replace write and move, that a
// second run changes nothing, links, files no front-end looks for, what an interrupted run
// leaves, names that are not UTF-8, and the errors. The same on FAT32 and exFAT volumes:
// test_art_check_volumes.
#include "picture/frontend_picture.h"
#include "picture/picture_check.h"
#include "picture/png_chunks.h"
#include "tests/picture/orientation_colour_fixtures.h"
#include "tests/support/picture_fixtures.h"
#include "tests/support/program_run.h"
#include "tests/tools/art_check_report.h"

#include <QColorSpace>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace velmora;
using namespace velmora::test;

namespace {

using Resultado = ResultadoPrograma;

Resultado ejecutar(const QStringList& argumentos)
{
    return ejecutar_programa(QStringLiteral(VELMORA_ART_CHECK_EXE), argumentos);
}


const QString OSD = QStringLiteral("OSDXMB/ART/SLUS_000.12/");

QByteArray leer(const QString& ruta)
{
    QFile archivo(ruta);
    return archivo.open(QIODevice::ReadOnly) ? archivo.readAll() : QByteArray();
}

// Every entry under `raiz`, links as links (with what they point to), by relative path.
QStringList entradas(const QString& raiz)
{
    QStringList lista;
    QDirIterator it(raiz, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString ruta = it.next();
        const QFileInfo info(ruta);
        QString entrada = QDir(raiz).relativeFilePath(ruta);
        if (info.isSymLink())
            entrada += QStringLiteral(" -> ") + info.symLinkTarget();
        lista.append(entrada);
    }
    lista.sort();
    return lista;
}

} // namespace

class TestArtCheck : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_raiz;
    QMap<QString, QByteArray> m_originales; // the pictures of the folder, as written
    QMap<QString, QString> m_esperados;     // their verdicts

    // A fresh copy of the folder of every verdict, named `nombre` in the temporary folder.
    QString copia(const QString& nombre)
    {
        const QString raiz = m_dir.filePath(nombre);
        for (auto it = m_originales.cbegin(); it != m_originales.cend(); ++it)
            escribir_archivo(raiz + QLatin1Char('/') + it.key(), it.value());
        return raiz;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QByteArray png_que_carga = codificar(dibujo({64, 48}), "PNG");
        const QByteArray jpeg = codificar(dibujo({300, 400}), "JPEG", 90);
        QByteArray cortado = codificar(dibujo({200, 300}), "PNG");
        cortado.chop(cortado.size() / 3);
        // path, bytes, verdict
        const QList<std::tuple<QString, QByteArray, QString>> tabla = {
            {"ART/SLUS_000.01_COV.jpg", jpeg, "nombre no PNG"},
            {"ART/SLUS_000.02_COV.jpg", codificar(dibujo({300, 400}), "JPEG", 90, true),
             "nombre no PNG"},
            {"ART/SLUS_000.03_BG.gif", gif(), "nombre no PNG"},
            {"ART/SLUS_000.04_ICO.bmp", codificar(dibujo({40, 30}), "BMP"), "nombre no PNG"},
            {"ART/SLUS_000.05_COV.png", pngCrudo(40, 60, 8, 0), "gris"},
            {"ART/SLUS_000.06_COV.png", pngCrudo(40, 60, 16, 6), "carga"},
            {"ART/SLUS_000.07_COV.png", pngCrudo(40, 60, 8, 3), "carga"},
            {"ART/SLUS_000.08_COV.png", codificar(dibujo({512, 736}), "PNG"), "textura excesiva"},
            {"ART/SLUS_000.09_COV.png", codificar(dibujo({1200, 1700}), "PNG"), "más de 1024 px"},
            {"ART/SLUS_000.10_COV.png", cortado, "incompleta"},
            {"ART/SLUS_000.11_COV.png", jpeg, "no es PNG por dentro"},
            // OPL opens exactly ".png"; the PS2 hard disk tells case apart.
            {"ART/SLUS_000.13_LAB.PNG", png_que_carga, "nombre no PNG"},
            {OSD + "PIC1.png", png_que_carga, "carga"},
            {OSD + "PIC1.jpg", jpeg, "sustituida"},
            {OSD + "ICON0.jpg", jpeg, "nombre no PNG"},
            // OSDXMB compares names without case.
            {OSD + "PIC2.PNG", png_que_carga, "carga"},
        };
        for (const auto& [ruta, datos, veredicto] : tabla) {
            QVERIFY2(!datos.isEmpty(), qPrintable(ruta));
            m_originales.insert(ruta, datos);
            m_esperados.insert(ruta, veredicto);
        }
        m_raiz = copia(QStringLiteral("modelo"));
    }

    void informe_de_cada_veredicto_y_recuentos()
    {
        const Resultado r = ejecutar({m_raiz});
        QCOMPARE(r.estado, 1);
        QCOMPARE(veredictos(r.salida), m_esperados);
        QVERIFY2(r.salida.contains(QStringLiteral(
                     "OPL: 12 imágenes; carga: 2; nombre no PNG: 5; no es PNG por dentro: 1; "
                     "gris: 1; más de 1024 px: 1; textura excesiva: 1; incompleta: 1\n")),
                 qPrintable(r.salida));
        QVERIFY2(r.salida.contains(QStringLiteral(
                     "OSDXMB: 4 imágenes; carga: 2; sustituida: 1; nombre no PNG: 1\n")),
                 qPrintable(r.salida));
        // The reasons name what the front-end wants, and the texture's size.
        QVERIFY(r.salida.contains(QStringLiteral("OPL solo abre «SLUS_000.13_LAB.png»")));
        QVERIFY(r.salida.contains(QStringLiteral("1.474.560")));
        QVERIFY(r.errores.isEmpty());
        // Output to a pipe: no progress line.
        QVERIFY(!r.salida.contains(QLatin1Char('\r')));
        QCOMPARE(archivos_bajo(m_raiz), m_originales);
    }

    // A drive root, the ART folder itself, a folder far above, an OSDXMB game folder.
    void carpetas_a_cualquier_profundidad_data()
    {
        QTest::addColumn<QString>("ruta");
        QTest::addColumn<int>("imagenes");
        QTest::newRow("raíz") << QString() << 16;
        QTest::newRow("ART") << QStringLiteral("/ART") << 12;
        QTest::newRow("OSDXMB") << QStringLiteral("/OSDXMB") << 4;
        QTest::newRow("carpeta de un juego") << QStringLiteral("/") + OSD << 4;
        QTest::newRow("muy arriba") << QStringLiteral("/../..") << 16;
    }
    void carpetas_a_cualquier_profundidad()
    {
        QFETCH(QString, ruta);
        QFETCH(int, imagenes);
        const QString raiz = m_dir.filePath(QStringLiteral("hondo/a/b/unidad"));
        if (!QFileInfo::exists(raiz)) {
            for (auto it = m_originales.cbegin(); it != m_originales.cend(); ++it)
                escribir_archivo(raiz + QLatin1Char('/') + it.key(), it.value());
        }
        const Resultado r = ejecutar({raiz + ruta});
        QCOMPARE(veredictos(r.salida).size(), imagenes);
    }

    void fix_escribe_los_png_que_cargan_y_guarda_lo_que_reemplaza()
    {
        const QString raiz = copia(QStringLiteral("fix"));
        const Resultado r = ejecutar({raiz, QStringLiteral("--fix")});
        QVERIFY2(r.errores.isEmpty(), qPrintable(r.errores));
        QCOMPARE(r.estado, 1); // the cut picture is left as it is
        const QMap<QString, QByteArray> despues = archivos_bajo(raiz);

        const QStringList nuevos = {"ART/SLUS_000.01_COV.png", "ART/SLUS_000.02_COV.png",
                                    "ART/SLUS_000.03_BG.png",  "ART/SLUS_000.04_ICO.png",
                                    "ART/SLUS_000.13_LAB.png", OSD + "ICON0.png"};
        const QStringList en_su_sitio = {"ART/SLUS_000.05_COV.png", "ART/SLUS_000.08_COV.png",
                                         "ART/SLUS_000.09_COV.png", "ART/SLUS_000.11_COV.png"};
        // Where names ignore case (Windows), LAB.PNG and LAB.png are one file: the original is
        // kept in velmora-originals/ and the file takes the name the front-end opens.
        const bool sin_mayusculas =
            QFileInfo::exists(raiz + QStringLiteral("/art/slus_000.01_cov.JPG"));
        const QString lab = QStringLiteral("ART/SLUS_000.13_LAB.PNG");
        QStringList guardados = en_su_sitio;
        QStringList esperados = m_originales.keys() + nuevos;
        if (sin_mayusculas) {
            guardados.append(lab);
            esperados.removeOne(lab);
        }
        for (const QString& ruta : guardados)
            esperados.append(QStringLiteral("velmora-originals/") + ruta);
        esperados.sort();
        QCOMPARE(despues.keys(), esperados);

        for (auto it = m_originales.cbegin(); it != m_originales.cend(); ++it) {
            const QString& ruta = it.key();
            if (guardados.contains(ruta))
                QCOMPARE(despues.value(QStringLiteral("velmora-originals/") + ruta), it.value());
            else
                QVERIFY2(despues.value(ruta) == it.value(), qPrintable(ruta));
        }
        for (const QString& ruta : nuevos + en_su_sitio) {
            QVERIFY2(revisar_carga_frontend(despues.value(ruta)).carga(), qPrintable(ruta));
            QVERIFY2(revisar_imagen_completa(despues.value(ruta)).ok(), qPrintable(ruta));
        }
        // A PNG that loads under a wrong name is written as it was.
        QCOMPARE(despues.value("ART/SLUS_000.13_LAB.png"),
                 m_originales.value("ART/SLUS_000.13_LAB.PNG"));

        // Looked at again: all written files load, the originals beside them are superseded.
        const QMap<QString, QString> otra_vez = veredictos(ejecutar({raiz}).salida);
        for (const QString& ruta : nuevos + en_su_sitio)
            QCOMPARE(otra_vez.value(ruta), QStringLiteral("carga"));
        for (const char* ruta :
             {"ART/SLUS_000.01_COV.jpg", "ART/SLUS_000.04_ICO.bmp", "ART/SLUS_000.13_LAB.PNG"}) {
            if (!sin_mayusculas || QLatin1String(ruta) != lab)
                QCOMPARE(otra_vez.value(ruta), QStringLiteral("sustituida"));
        }
        QCOMPARE(otra_vez.value("ART/SLUS_000.10_COV.png"), QStringLiteral("incompleta"));

        // A second --fix changes nothing: no file written again (their times stay put).
        const QDateTime antiguo(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
        for (const QString& ruta : despues.keys()) {
            QFile archivo(raiz + QLatin1Char('/') + ruta);
            QVERIFY(archivo.open(QIODevice::ReadWrite));
            QVERIFY(archivo.setFileTime(antiguo, QFileDevice::FileModificationTime));
        }
        const Resultado segundo = ejecutar({raiz, QStringLiteral("--fix")});
        QCOMPARE(segundo.estado, 1);
        QVERIFY(!segundo.salida.contains(QStringLiteral("->")));
        QCOMPARE(archivos_bajo(raiz), despues);
        for (const QString& ruta : despues.keys())
            QCOMPARE(QFileInfo(raiz + QLatin1Char('/') + ruta).lastModified().toUTC(), antiguo);
    }

    void replace_mueve_los_originales()
    {
        const QString raiz = copia(QStringLiteral("replace"));
        const Resultado r = ejecutar({raiz, QStringLiteral("--replace")});
        QVERIFY2(r.errores.isEmpty(), qPrintable(r.errores));
        QCOMPARE(r.estado, 1);
        const QMap<QString, QByteArray> despues = archivos_bajo(raiz);
        // Converted originals and the one the front-end never looks at are moved, unchanged.
        const QStringList movidos = {"ART/SLUS_000.01_COV.jpg", "ART/SLUS_000.02_COV.jpg",
                                     "ART/SLUS_000.03_BG.gif",  "ART/SLUS_000.04_ICO.bmp",
                                     "ART/SLUS_000.13_LAB.PNG", OSD + "ICON0.jpg",
                                     OSD + "PIC1.jpg"};
        for (const QString& ruta : movidos) {
            QVERIFY2(!despues.contains(ruta), qPrintable(ruta));
            QCOMPARE(despues.value(QStringLiteral("velmora-originals/") + ruta),
                     m_originales.value(ruta));
        }
        // Now every picture the front-ends look at loads, but the cut one.
        const Resultado revision = ejecutar({raiz});
        QMap<QString, QString> esperados;
        for (const QString& ruta : despues.keys()) {
            if (!ruta.startsWith(QStringLiteral("velmora-originals/")))
                esperados.insert(ruta, ruta == "ART/SLUS_000.10_COV.png" ? "incompleta" : "carga");
        }
        QCOMPARE(veredictos(revision.salida), esperados);
        // And once more changes nothing.
        QCOMPARE(ejecutar({raiz, QStringLiteral("--replace")}).estado, 1);
        QCOMPARE(archivos_bajo(raiz), despues);
    }

    void color_clave_se_arregla_y_lo_demasiado_grande_no()
    {
        // An RGB PNG with a key colour loads, but shows the key colour as a box: it gets a
        // verdict of its own, and --fix writes it as RGBA. A PNG too large to decode is told
        // apart from a broken one, and left.
        const QImage logo = dibujo({40, 60});
        QByteArray clave = codificar(logo, "PNG");
        QCOMPARE(clave[25], char(2)); // RGB
        // The colour of the corner is the key: some pixels become transparent.
        const QColor esquina = logo.pixelColor(0, 0);
        QByteArray trns;
        for (const int canal : {esquina.red(), esquina.green(), esquina.blue()})
            trns += QByteArray(1, '\0') + char(canal);
        clave = clave.left(33) + fragmento("tRNS", trns) + clave.mid(33);
        const QString raiz = m_dir.filePath(QStringLiteral("clave"));
        QVERIFY(escribir_archivo(raiz + "/ART/SLUS_000.20_COV.png", clave));
        QVERIFY(escribir_archivo(raiz + "/ART/SLUS_000.21_COV.png", pngDeclarando(9000, 9000)));

        const Resultado antes = ejecutar({raiz});
        QCOMPARE(antes.estado, 1);
        QCOMPARE(veredictos(antes.salida),
                 (QMap<QString, QString>{{"ART/SLUS_000.20_COV.png", "color clave"},
                                         {"ART/SLUS_000.21_COV.png", "demasiado grande"}}));

        const Resultado arreglo = ejecutar({raiz, QStringLiteral("--fix")});
        QVERIFY2(arreglo.errores.isEmpty(), qPrintable(arreglo.errores));
        const Resultado despues = ejecutar({raiz});
        QCOMPARE(veredictos(despues.salida).value("ART/SLUS_000.20_COV.png"),
                 QStringLiteral("carga"));
        QCOMPARE(veredictos(despues.salida).value("ART/SLUS_000.21_COV.png"),
                 QStringLiteral("demasiado grande"));
        QFile nuevo(raiz + "/ART/SLUS_000.20_COV.png");
        QVERIFY(nuevo.open(QIODevice::ReadOnly));
        QCOMPARE(nuevo.readAll().at(25), char(6)); // RGBA now
    }

    void lo_que_la_consola_no_gira_ni_colorea_se_arregla()
    {
        // PNGs the loader takes that the console would show sideways or in the wrong colours:
        // a verdict of their own, and --fix writes them upright and in sRGB. An sRGB-profiled
        // one is fine as it is.
        const QByteArray adobe = codificar(rejilla_de_colores(QColorSpace(QColorSpace::AdobeRgb)), "PNG");
        const QByteArray de_lado = png_con_orientacion(codificar(dibujo({40, 60}), "PNG"), 6, false);
        const QByteArray srgb = codificar(rejilla_de_colores(QColorSpace(QColorSpace::SRgb)), "PNG");
        const QString raiz = m_dir.filePath(QStringLiteral("consola"));
        QVERIFY(escribir_archivo(raiz + "/ART/SLUS_000.30_COV.png", adobe));
        QVERIFY(escribir_archivo(raiz + "/" + OSD + "PIC1.png", de_lado));
        QVERIFY(escribir_archivo(raiz + "/ART/SLUS_000.31_COV.png", srgb));

        const Resultado antes = ejecutar({raiz});
        QCOMPARE(antes.estado, 1);
        QCOMPARE(veredictos(antes.salida),
                 (QMap<QString, QString>{{"ART/SLUS_000.30_COV.png", "se ve distinta"},
                                         {OSD + "PIC1.png", "se ve distinta"},
                                         {"ART/SLUS_000.31_COV.png", "carga"}}));
        QVERIFY(antes.salida.contains(QStringLiteral("no aplica su perfil de color")));
        QVERIFY(antes.salida.contains(QStringLiteral("no sigue su orientación Exif")));

        const Resultado arreglo = ejecutar({raiz, QStringLiteral("--fix")});
        QVERIFY2(arreglo.errores.isEmpty(), qPrintable(arreglo.errores));
        const Resultado despues = ejecutar({raiz});
        QCOMPARE(despues.estado, 0);
        QFile girada(raiz + "/" + OSD + "PIC1.png");
        QVERIFY(girada.open(QIODevice::ReadOnly));
        QCOMPARE(QImage::fromData(girada.readAll()).size(), QSize(60, 40));
        QFile convertida(raiz + "/ART/SLUS_000.30_COV.png");
        QVERIFY(convertida.open(QIODevice::ReadOnly));
        QVERIFY(!leer_fragmentos_png(convertida.readAll()).describen_color());
        QFile intacta(raiz + "/ART/SLUS_000.31_COV.png");
        QVERIFY(intacta.open(QIODevice::ReadOnly));
        QCOMPARE(intacta.readAll(), srgb);
    }

    void carpeta_de_solo_lectura()
    {
#ifdef Q_OS_UNIX
        if (::geteuid() == 0)
            QSKIP("running as root, which may write into a read-only folder anyway");
#else
        QSKIP("a folder's read-only attribute does not keep files from being written on Windows");
#endif
        const QString raiz = copia(QStringLiteral("solo-lectura"));
        QFile art(raiz + QStringLiteral("/ART"));
        const auto permisos = art.permissions();
        QVERIFY(art.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const Resultado r = ejecutar({raiz, QStringLiteral("--fix")});
        art.setPermissions(permisos);
        QCOMPARE(r.estado, 2);
        QVERIFY2(r.errores.contains(QStringLiteral("es de solo lectura")), qPrintable(r.errores));
    }

    // A link is reported and left: nothing is written, moved or removed through one, however
    // deep it lies (the front-end's name, velmora-originals/, a folder on the way).
    void los_enlaces_no_se_siguen()
    {
#ifndef Q_OS_UNIX
        QSKIP("links need rights of their own on Windows");
#else
        const QByteArray gris = pngCrudo(40, 60, 8, 0);
        const QByteArray jpeg = codificar(dibujo({60, 80}), "JPEG", 90);
        const QString base = m_dir.filePath(QStringLiteral("enlaces"));
        const QString fuera = base + QStringLiteral("/fuera");
        QVERIFY(escribir_archivo(fuera + "/foto_de_familia.png", gris));
        QVERIFY(QDir().mkpath(fuera + "/originales"));

        // The front-end's name is a link to a picture outside, beside a JPEG to convert.
        const QString raiz = base + QStringLiteral("/unidad");
        QVERIFY(escribir_archivo(raiz + "/ART/X_COV.jpg", jpeg));
        QVERIFY(QFile::link(QStringLiteral("../../fuera/foto_de_familia.png"),
                            raiz + "/ART/X_COV.png"));
        const QStringList antes = entradas(base);
        for (const QString& opcion : {QStringLiteral("--fix"), QStringLiteral("--replace")}) {
            const Resultado r = ejecutar({raiz, opcion});
            QCOMPARE(r.estado, 1);
            QCOMPARE(veredictos(r.salida).value("ART/X_COV.png"), QStringLiteral("enlace"));
            QCOMPARE(entradas(base), antes);
            QCOMPARE(leer(fuera + "/foto_de_familia.png"), gris);
        }

        // velmora-originals/ is a link: the grey cover that needs its copy there is left.
        const QString otra = base + QStringLiteral("/otra");
        QVERIFY(escribir_archivo(otra + "/ART/V_COV.png", gris));
        QVERIFY(QFile::link(fuera + "/originales", otra + "/velmora-originals"));
        const Resultado r = ejecutar({otra, QStringLiteral("--fix")});
        QCOMPARE(r.estado, 2);
        QVERIFY2(r.errores.contains(QStringLiteral("es un enlace")), qPrintable(r.errores));
        QCOMPARE(leer(otra + "/ART/V_COV.png"), gris);
        QVERIFY(QDir(fuera + "/originales").isEmpty());
#endif
    }

    // Files no front-end opens (another category saved in an OSDXMB game folder, what macOS
    // and Windows leave) are reported and counted apart, and leave the exit status alone.
    void lo_que_no_se_busca_se_cuenta_aparte()
    {
        const QByteArray png = codificar(dibujo({64, 48}), "PNG");
        const QString raiz = m_dir.filePath(QStringLiteral("aparte"));
        const QString juego = raiz + QStringLiteral("/OSDXMB/ART/SLUS_200.62/");
        QVERIFY(escribir_archivo(juego + "ICON0.png", png));
        QVERIFY(escribir_archivo(juego + "SLUS_200.62_COV2.png", png));
        QVERIFY(escribir_archivo(juego + "._ICON0.png", QByteArray("\0\5\26\7 AppleDouble")));
        QVERIFY(escribir_archivo(raiz + "/ART/X_COV.png", png));
        QVERIFY(escribir_archivo(raiz + "/ART/._X_COV.png", QByteArray("\0\5\26\7 AppleDouble")));
        QVERIFY(escribir_archivo(raiz + "/ART/Thumbs.db", QByteArray(64, 'x')));
        QVERIFY(escribir_archivo(raiz + "/ART/desktop.ini", QByteArray("[.ShellClassInfo]")));

        const Resultado r = ejecutar({raiz});
        QCOMPARE(r.estado, 0);
        const QMap<QString, QString> v = veredictos(r.salida);
        for (const char* ruta : {"ART/._X_COV.png", "ART/Thumbs.db", "ART/desktop.ini",
                                 "OSDXMB/ART/SLUS_200.62/SLUS_200.62_COV2.png",
                                 "OSDXMB/ART/SLUS_200.62/._ICON0.png"})
            QCOMPARE(v.value(ruta), QStringLiteral("nombre que no se busca"));
        QVERIFY2(r.salida.contains("OPL: 1 imagen; carga: 1; aparte, 3 archivos que no se buscan\n"),
                 qPrintable(r.salida));
        QVERIFY2(r.salida.contains("OSDXMB: 1 imagen; carga: 1; aparte, 2 archivos que no se buscan\n"),
                 qPrintable(r.salida));

        // A picture that does not load makes it 1, and --fix makes it 0 again.
        QVERIFY(escribir_archivo(raiz + "/ART/Y_COV.jpg", codificar(dibujo({60, 80}), "JPEG", 90)));
        QCOMPARE(ejecutar({raiz}).estado, 1);
        QCOMPARE(ejecutar({raiz, QStringLiteral("--fix")}).estado, 0);
        QCOMPARE(ejecutar({raiz}).estado, 0);
    }

    // A name that is not UTF-8 is shown with its bytes escaped, and a picture's name that is
    // not a file that can be read is counted among the files seen: neither passes unsaid.
    void nada_se_salta_sin_decirlo()
    {
#ifndef Q_OS_UNIX
        QSKIP("names are UTF-16 on Windows; a pipe has no name in a folder there");
#else
        const QByteArray png = codificar(dibujo({64, 48}), "PNG");
        const QString raiz = m_dir.filePath(QStringLiteral("nombres"));
        QVERIFY(escribir_archivo(raiz + "/ART/X_COV.png", png));
        // Qt cannot name it, so it cannot take it away with the temporary folder either.
        const std::string en_latin1 = QFile::encodeName(raiz + "/ART/").toStdString() + "Caf\xe9_COV.png";
        const auto quitar = qScopeGuard([&] { ::unlink(en_latin1.c_str()); });
        {
            std::ofstream latin1(en_latin1, std::ios::binary);
            latin1.write(png.constData(), png.size());
            QVERIFY(latin1.good());
        }
        const Resultado r = ejecutar({raiz});
        QCOMPARE(r.estado, 1);
        QCOMPARE(veredictos(r.salida).value("ART/Caf\\xE9_COV.png"), QStringLiteral("nombre no UTF-8"));
        QVERIFY2(r.salida.contains("OPL: 2 imágenes; carga: 1; nombre no UTF-8: 1\n"),
                 qPrintable(r.salida));

        // A pipe under a picture's name: never opened (a read would wait for ever), counted.
        QVERIFY(::mkfifo(QFile::encodeName(raiz + "/ART/Y_COV.png").constData(), 0644) == 0);
        const Resultado con_tuberia = ejecutar({raiz, QStringLiteral("--fix")});
        QCOMPARE(con_tuberia.estado, 2);
        QCOMPARE(veredictos(con_tuberia.salida).value("ART/Y_COV.png"),
                 QStringLiteral("no se puede leer"));
        QVERIFY2(con_tuberia.salida.contains(
                     "OPL: 3 imágenes; carga: 1; no se puede leer: 1; nombre no UTF-8: 1\n"),
                 qPrintable(con_tuberia.salida));
        QVERIFY(con_tuberia.errores.contains(QStringLiteral("no se puede leer ART/Y_COV.png")));
#endif
    }

    // What a run cut short leaves: a picture only under the name a case-only rename goes
    // through, and temporary files of writes never renamed into place. A report says so; --fix
    // finishes the rename and leaves no temporary file, keeping whatever holds a picture found
    // nowhere else.
    void lo_que_deja_una_revision_interrumpida()
    {
        const QByteArray png = codificar(dibujo({64, 48}), "PNG");
        const QByteArray otro_png = codificar(dibujo({48, 64}), "PNG");
        QByteArray cortado = otro_png;
        cortado.chop(40);
        const QString raiz = m_dir.filePath(QStringLiteral("interrumpida"));
        QVERIFY(escribir_archivo(raiz + "/ART/X_COV.png.velmora-renombrando", png));
        QVERIFY(escribir_archivo(raiz + "/ART/Y_COV.png", png));
        QVERIFY(escribir_archivo(raiz + "/ART/Y_COV.png.AbC123", cortado));
        QVERIFY(escribir_archivo(raiz + "/ART/Z_COV.png", png));
        QVERIFY(escribir_archivo(raiz + "/ART/Z_COV.png.Qw3rTy", png));
        QVERIFY(escribir_archivo(raiz + "/ART/W_COV.png", png));
        QVERIFY(escribir_archivo(raiz + "/ART/W_COV.png.x1y2z3", otro_png));
        // A copy into velmora-originals/ cut short.
        QVERIFY(escribir_archivo(raiz + "/velmora-originals/ART/V_COV.PNG.Zx9Yw8", cortado));

        const Resultado informe = ejecutar({raiz});
        QCOMPARE(informe.estado, 1); // X_COV.png is nowhere the front-end looks
        const QMap<QString, QString> v = veredictos(informe.salida);
        QCOMPARE(v.value("ART/X_COV.png.velmora-renombrando"), QStringLiteral("renombrado a medias"));
        for (const char* ruta : {"ART/Y_COV.png.AbC123", "ART/Z_COV.png.Qw3rTy", "ART/W_COV.png.x1y2z3"})
            QCOMPARE(v.value(ruta), QStringLiteral("temporal"));

        const Resultado arreglo = ejecutar({raiz, QStringLiteral("--fix")});
        QVERIFY2(arreglo.errores.isEmpty(), qPrintable(arreglo.errores));
        QCOMPARE(arreglo.estado, 0);
        QVERIFY(arreglo.salida.contains(QStringLiteral("Terminado lo que dejó una revisión interrumpida: 5 archivos.")));
        QCOMPARE(entradas(raiz),
                 (QStringList{"ART", "ART/W_COV.png", "ART/X_COV.png", "ART/Y_COV.png",
                              "ART/Z_COV.png", "velmora-originals", "velmora-originals/ART",
                              "velmora-originals/ART/W_COV.png.x1y2z3"}));
        QCOMPARE(leer(raiz + "/ART/X_COV.png"), png);
        QCOMPARE(leer(raiz + "/velmora-originals/ART/W_COV.png.x1y2z3"), otro_png);
        const Resultado otra_vez = ejecutar({raiz, QStringLiteral("--fix")});
        QCOMPARE(otra_vez.estado, 0);
        QVERIFY(!otra_vez.salida.contains(QStringLiteral("->")));
    }

    void errores_de_uso_data()
    {
        QTest::addColumn<QStringList>("argumentos");
        QTest::addColumn<QString>("mensaje");
        QTest::newRow("sin carpeta") << QStringList() << QStringLiteral("falta la carpeta");
        QTest::newRow("opción desconocida")
            << QStringList{".", "--arreglar"} << QStringLiteral("opción desconocida");
        QTest::newRow("dos carpetas")
            << QStringList{".", ".."} << QStringLiteral("una sola carpeta");
        QTest::newRow("carpeta que no existe")
            << QStringList{"/no/existe/velmora"} << QStringLiteral("no se puede leer la carpeta");
    }
    void errores_de_uso()
    {
        QFETCH(QStringList, argumentos);
        QFETCH(QString, mensaje);
        const Resultado r = ejecutar(argumentos);
        QCOMPARE(r.estado, 2);
        QVERIFY2(r.errores.contains(mensaje), qPrintable(r.errores));
    }
};

QTEST_GUILESS_MAIN(TestArtCheck)
#include "test_art_check.moc"
