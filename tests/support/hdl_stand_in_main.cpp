// Stand-in for HDL.EXE. It looks for a folder named after its first argument in
// hdl_stand_in/ beside itself (falling back to hdl_stand_in/default/) and there reads:
//   stdout, stderr   raw bytes to write to each stream
//   exit             exit status (decimal; 0 when absent)
//   delay_ms         milliseconds to wait before writing anything
//   crash            when present, the tool aborts after writing instead of exiting
//   late_stdout, late_stderr, late_delay_ms
//                    when present (POSIX), a process left behind by the tool keeps both streams
//                    and writes these bytes to them late_delay_ms after the tool has ended
// Every run appends its arguments, one per line and an empty line after them, to
// hdl_stand_in/calls.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QThread>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

static QByteArray leer(const QString& ruta, bool* existe = nullptr)
{
    QFile f(ruta);
    const bool ok = f.open(QIODevice::ReadOnly);
    if (existe)
        *existe = ok;
    return ok ? f.readAll() : QByteArray();
}

int main(int argc, char** argv)
{
#ifdef Q_OS_WIN
    // The bytes go out as they are: text mode would turn every LF into CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QDir base(QCoreApplication::applicationDirPath() + QStringLiteral("/hdl_stand_in"));

    {
        // Runs side by side must not write over each other's record: appending is not one
        // step on Windows.
        QLockFile cerrojo(base.filePath(QStringLiteral("calls.lock")));
        cerrojo.lock();
        QFile registro(base.filePath(QStringLiteral("calls")));
        if (registro.open(QIODevice::Append)) {
            QByteArray linea;
            for (const QString& a : args)
                linea += a.toUtf8() + '\n';
            registro.write(linea + '\n');
            registro.close();
        }
    }

    QString carpeta = base.filePath(args.isEmpty() ? QStringLiteral("default") : args.first());
    if (!QDir(carpeta).exists())
        carpeta = base.filePath(QStringLiteral("default"));

    const int retraso = leer(carpeta + QStringLiteral("/delay_ms")).trimmed().toInt();
    if (retraso > 0)
        QThread::msleep(retraso);

    const QByteArray salida = leer(carpeta + QStringLiteral("/stdout"));
    const QByteArray error = leer(carpeta + QStringLiteral("/stderr"));
    std::fwrite(salida.constData(), 1, size_t(salida.size()), stdout);
    std::fflush(stdout);
    std::fwrite(error.constData(), 1, size_t(error.size()), stderr);
    std::fflush(stderr);
#ifdef Q_OS_UNIX
    bool tarde = false;
    const QByteArray salida_tarde = leer(carpeta + QStringLiteral("/late_stdout"), &tarde);
    if (tarde) {
        const QByteArray error_tarde = leer(carpeta + QStringLiteral("/late_stderr"));
        const int espera = leer(carpeta + QStringLiteral("/late_delay_ms")).trimmed().toInt();
        if (fork() == 0) {
            // Only calls that are safe in the child of a process with threads.
            usleep(useconds_t(espera) * 1000);
            (void)!write(1, salida_tarde.constData(), size_t(salida_tarde.size()));
            (void)!write(2, error_tarde.constData(), size_t(error_tarde.size()));
            _exit(0);
        }
    }
#endif
    if (QFile::exists(carpeta + QStringLiteral("/crash")))
        std::abort();
    return leer(carpeta + QStringLiteral("/exit")).trimmed().toInt();
}
