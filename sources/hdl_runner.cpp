#include "sources/hdl_runner.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace velmora {

namespace {

// Length of the valid UTF-8 sequence starting at `p`, or 0 when the byte there starts none.
int largo_secuencia_valida(const unsigned char* p, qsizetype restantes)
{
    const unsigned char b0 = p[0];
    if (b0 < 0x80)
        return 1;
    int largo;
    unsigned char min1 = 0x80, max1 = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        largo = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        largo = 3;
        if (b0 == 0xE0)
            min1 = 0xA0; // overlong
        else if (b0 == 0xED)
            max1 = 0x9F; // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        largo = 4;
        if (b0 == 0xF0)
            min1 = 0x90; // overlong
        else if (b0 == 0xF4)
            max1 = 0x8F; // above U+10FFFF
    } else {
        return 0;
    }
    if (restantes < largo || p[1] < min1 || p[1] > max1)
        return 0;
    for (int i = 2; i < largo; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    }
    return largo;
}

QString texto_error_inesperado(const QString& detalle)
{
    return QStringLiteral("Error inesperado al ejecutar HDL.EXE: %1").arg(detalle);
}

} // namespace

QString decodificar_salida_hdl(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    QByteArray limpio;
    limpio.reserve(n);
    for (qsizetype i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b == '\r') {
            limpio.append('\n');
            i += (i + 1 < n && p[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        const int largo = largo_secuencia_valida(p + i, n - i);
        if (largo == 0) {
            ++i; // a byte that belongs to no valid sequence is dropped
            continue;
        }
        limpio.append(reinterpret_cast<const char*>(p + i), largo);
        i += largo;
    }
    return QString::fromUtf8(limpio);
}

bool herramienta_hdl_presente(const Settings& settings)
{
    return QFileInfo(hdl_exe_path(settings)).isFile();
}

ResultadoHdl run_hdl_command(const Settings& settings, const QStringList& argumentos)
{
    const QString programa = hdl_exe_path(settings);
    if (!herramienta_hdl_presente(settings))
        return {std::nullopt, QStringLiteral("HDL.EXE no encontrado en la carpeta 'hdl_tools'.")};

    QProcess proceso;
    proceso.setProcessChannelMode(QProcess::SeparateChannels);
    proceso.setInputChannelMode(QProcess::ManagedInputChannel);
#ifdef Q_OS_WIN
    proceso.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        args->startupInfo->wShowWindow = SW_HIDE;
    });
#endif
    const QDeadlineTimer plazo(settings.hdl_timeout);
    proceso.start(programa, argumentos, QIODevice::ReadOnly);
    if (!proceso.waitForStarted(int(std::max<qint64>(plazo.remainingTime(), 0)))) {
        if (proceso.error() == QProcess::FailedToStart) {
            if (!QFileInfo::exists(programa))
                return {std::nullopt, QStringLiteral("HDL.EXE no encontrado.")};
            return {std::nullopt, texto_error_inesperado(proceso.errorString())};
        }
        proceso.kill();
        proceso.waitForFinished(-1);
        return {std::nullopt, QStringLiteral("El comando HDL.EXE tardó demasiado en responder.")};
    }

    if (!proceso.waitForFinished(int(std::max<qint64>(plazo.remainingTime(), 1))) &&
        proceso.state() != QProcess::NotRunning) {
        proceso.kill();
        proceso.waitForFinished(-1);
        return {std::nullopt, QStringLiteral("El comando HDL.EXE tardó demasiado en responder.")};
    }

    // A tool that crashed ended unsuccessfully like any other: what it managed to write to its
    // error stream is the best explanation there is (Qt also counts some Windows exit codes,
    // such as a missing DLL, as crashes).
    if (proceso.exitStatus() == QProcess::NormalExit && proceso.exitCode() == 0)
        return {decodificar_salida_hdl(proceso.readAllStandardOutput()), std::nullopt};
    return {std::nullopt, decodificar_salida_hdl(proceso.readAllStandardError()).trimmed()};
}

} // namespace velmora
