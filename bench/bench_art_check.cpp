// velmora-art-check over a folder of 20,000 pictures, its real program: pictures per second for
// the check, for --fix (which writes a PNG for every picture that does not load), and for the
// check that follows. The folder is made fresh in a temporary folder: OPL's ART/ with 14,000
// covers of four kinds (a PNG that loads, a JPEG under a .jpg name, a grey PNG, a 512×736 PNG
// over the texture budget) and 2,000 OSDXMB game folders with ICON0.png, PIC1.jpg and PIC2.png.
// Usage: bench_art_check [number of pictures, 20000 by default] [--exe PATH: another build of
// velmora-art-check, to set two builds side by side on the same machine]
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

QByteArray codificar(const QImage& imagen, const char* formato)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, formato).write(imagen);
    return bytes;
}

QImage dibujo(QSize tamano, QImage::Format formato = QImage::Format_RGB32)
{
    QImage imagen(tamano, formato);
    for (int y = 0; y < imagen.height(); ++y)
        for (int x = 0; x < imagen.width(); ++x)
            imagen.setPixel(x, y, qRgb(x % 256, (x * y) % 256, y % 256));
    return imagen;
}

void escribir(const QString& ruta, const QByteArray& datos)
{
    QFile archivo(ruta);
    if (!archivo.open(QIODevice::WriteOnly) || archivo.write(datos) != datos.size())
        qFatal("cannot write %s", qPrintable(ruta));
}

QString g_programa = QStringLiteral(VELMORA_ART_CHECK_EXE);

double correr(const QStringList& argumentos, qint64 imagenes, QTextStream& out, const char* que)
{
    QProcess proceso;
    proceso.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer reloj;
    reloj.start();
    proceso.start(g_programa, argumentos);
    proceso.waitForFinished(-1);
    const double segundos = double(reloj.nsecsElapsed()) / 1e9;
    out << que << ": " << imagenes << " pictures in " << QString::number(segundos, 'f', 2)
        << " s, " << QString::number(double(imagenes) / segundos, 'f', 0)
        << " pictures/s (exit status " << proceso.exitCode() << ")\n"
        << Qt::flush;
    return segundos;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication aplicacion(argc, argv);
    qint64 total = 20000;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--exe" && i + 1 < argc)
            g_programa = QString::fromLocal8Bit(argv[++i]);
        else
            total = QByteArray(argv[i]).toLongLong();
    }
    QTextStream out(stdout);
    QTemporaryDir carpeta;
    const QString raiz = carpeta.path();

    // Covers of a few tens of KB, as covers shrunk for a console are.
    const QByteArray png_que_carga = codificar(dibujo({140, 200}), "PNG");
    const QByteArray jpeg = codificar(dibujo({300, 428}), "JPEG");
    const QByteArray gris = codificar(dibujo({140, 200}).convertToFormat(QImage::Format_Grayscale8), "PNG");
    const QByteArray grande = codificar(dibujo({512, 736}), "PNG");
    const QByteArray* opl[] = {&png_que_carga, &jpeg, &gris, &grande};
    const char* extension[] = {"png", "jpg", "png", "png"};

    const qint64 juegos_osdxmb = total * 3 / 10 / 3;
    const qint64 covers_opl = total - juegos_osdxmb * 3;
    QDir().mkpath(raiz + "/ART");
    for (qint64 i = 0; i < covers_opl; ++i) {
        escribir(QStringLiteral("%1/ART/SLUS_%2.%3_COV.%4")
                     .arg(raiz)
                     .arg(i / 100, 3, 10, QLatin1Char('0'))
                     .arg(i % 100, 2, 10, QLatin1Char('0'))
                     .arg(QLatin1String(extension[i % 4])),
                 *opl[i % 4]);
    }
    for (qint64 i = 0; i < juegos_osdxmb; ++i) {
        const QString juego = QStringLiteral("%1/OSDXMB/ART/SLES_%2.%3")
                                  .arg(raiz)
                                  .arg(i / 100, 3, 10, QLatin1Char('0'))
                                  .arg(i % 100, 2, 10, QLatin1Char('0'));
        QDir().mkpath(juego);
        escribir(juego + "/ICON0.png", png_que_carga);
        escribir(juego + "/PIC1.jpg", jpeg);
        escribir(juego + "/PIC2.png", png_que_carga);
    }
    out << "Program: " << g_programa << "\n";
    out << "Folder: " << covers_opl << " OPL covers (a quarter each: loading PNG, JPEG, grey PNG, "
        << "512x736 PNG), " << juegos_osdxmb << " OSDXMB games of 3 pictures\n";

    correr({raiz}, total, out, "check");
    correr({raiz, QStringLiteral("--fix")}, total, out, "fix");
    correr({raiz}, total + covers_opl / 4 + juegos_osdxmb, out, "check after the fix");
    return 0;
}
