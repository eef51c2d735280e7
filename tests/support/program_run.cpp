/*
 * Runs a program with a time limit and collects its exit code and its output with uniform line
 * ends, reads a whole folder tree into memory, and writes single files after creating their
 * folders.
 */
#include "tests/support/program_run.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace velmora::test {

namespace {

// Makes Windows output comparable with expected text written with LF only.
QString lineas(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

} // namespace

ResultadoPrograma ejecutar_programa(const QString& programa, const QStringList& argumentos,
                                    int espera_ms)
{
    QProcess proceso;
    proceso.start(programa, argumentos);
    // On timeout the child is killed and reaped before returning, so no process outlives the test;
    // the result then holds -1 and a message in place of the output.
    if (!proceso.waitForFinished(espera_ms)) {
        proceso.kill();
        proceso.waitForFinished();
        return {-1, {}, QStringLiteral("%1 no terminó").arg(programa)};
    }
    // A crash is reported as -1, since an abnormal exit's code means nothing.
    return {proceso.exitStatus() == QProcess::NormalExit ? proceso.exitCode() : -1,
            lineas(proceso.readAllStandardOutput()), lineas(proceso.readAllStandardError())};
}

QMap<QString, QByteArray> archivos_bajo(const QString& raiz)
{
    QMap<QString, QByteArray> archivos;
    QDirIterator it(raiz, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString ruta = it.next();
        QFile archivo(ruta);
        // Keys are relative to the root, so that two trees can be compared file by file.
        archivos.insert(QDir(raiz).relativeFilePath(ruta),
                        archivo.open(QIODevice::ReadOnly) ? archivo.readAll()
                                                          : QByteArray("<falta>"));
    }
    return archivos;
}

bool escribir_archivo(const QString& ruta, const QByteArray& datos)
{
    QDir().mkpath(QFileInfo(ruta).absolutePath());
    QFile archivo(ruta);
    return archivo.open(QIODevice::WriteOnly) && archivo.write(datos) == datos.size() &&
           archivo.flush();
}

} // namespace velmora::test
