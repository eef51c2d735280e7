#include "sources/hdl_runner.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>

#include <algorithm>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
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

// The code point of the valid sequence of `largo` bytes at `p`.
char32_t punto_de_codigo(const unsigned char* p, int largo)
{
    switch (largo) {
    case 1:
        return p[0];
    case 2:
        return char32_t(p[0] & 0x1F) << 6 | (p[1] & 0x3F);
    case 3:
        return char32_t(p[0] & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    default:
        return char32_t(p[0] & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 |
               char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
    }
}

// Both output streams of the tool on pipes of our own rather than QProcess's: QProcess stops
// reading when the tool ends, and whatever a process it left behind still writes would be lost.
// Here both are read until every writer has closed them.
class CanalesHdl
{
public:
    CanalesHdl() = default;
    CanalesHdl(const CanalesHdl&) = delete;
    CanalesHdl& operator=(const CanalesHdl&) = delete;
    ~CanalesHdl()
    {
        for (int i = 0; i < 2; ++i) {
            cerrar(m_lectura[i]);
            cerrar(m_escritura[i]);
        }
    }

    // Creates both pipes; on failure says why.
    bool abrir(QString* error);

    // Makes the process that `proceso` starts write to the pipes instead of its own channels.
    void conectar(QProcess& proceso);

    // After the start: only the tool (and whatever it starts) may hold the writing ends, or the
    // streams would never close.
    void soltar_escritura()
    {
        for (int i = 0; i < 2; ++i)
            cerrar(m_escritura[i]);
    }

    // Reads both streams until both are closed. False when `plazo` ran out first.
    bool leer_hasta_el_final(const QDeadlineTimer& plazo);

    QByteArray salida;
    QByteArray error;

private:
    QByteArray& destino(int i) { return i == 0 ? salida : error; }

#ifdef Q_OS_WIN
    using Extremo = HANDLE;
    static constexpr HANDLE NINGUNO = nullptr;
    static void cerrar(HANDLE& h)
    {
        if (h != NINGUNO)
            CloseHandle(h);
        h = NINGUNO;
    }
#else
    using Extremo = int;
    static constexpr int NINGUNO = -1;
    static void cerrar(int& fd)
    {
        if (fd != NINGUNO)
            ::close(fd);
        fd = NINGUNO;
    }
#endif

    Extremo m_lectura[2] = {NINGUNO, NINGUNO};
    Extremo m_escritura[2] = {NINGUNO, NINGUNO};
};

#ifdef Q_OS_WIN

bool CanalesHdl::abrir(QString* error)
{
    // Not inheritable yet: a tool started meanwhile on another thread would keep these streams
    // open. The writing ends become inheritable just before our own tool starts.
    for (int i = 0; i < 2; ++i) {
        if (!CreatePipe(&m_lectura[i], &m_escritura[i], nullptr, 0)) {
            *error = qt_error_string(int(GetLastError()));
            return false;
        }
    }
    return true;
}

void CanalesHdl::conectar(QProcess& proceso)
{
    const HANDLE salida_tool = m_escritura[0];
    const HANDLE error_tool = m_escritura[1];
    proceso.setCreateProcessArgumentsModifier(
        [salida_tool, error_tool](QProcess::CreateProcessArguments* args) {
            SetHandleInformation(salida_tool, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
            SetHandleInformation(error_tool, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
            args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
            args->startupInfo->wShowWindow = SW_HIDE;
            args->startupInfo->hStdOutput = salida_tool;
            args->startupInfo->hStdError = error_tool;
            args->inheritHandles = true;
        });
}

bool CanalesHdl::leer_hasta_el_final(const QDeadlineTimer& plazo)
{
    // Anonymous pipes have no waiting with a time limit; a short poll is plenty for a tool that
    // writes a few kilobytes.
    char bloque[16384];
    for (;;) {
        bool abiertos = false;
        bool leido = false;
        for (int i = 0; i < 2; ++i) {
            if (m_lectura[i] == NINGUNO)
                continue;
            DWORD disponibles = 0;
            if (!PeekNamedPipe(m_lectura[i], nullptr, 0, nullptr, &disponibles, nullptr)) {
                cerrar(m_lectura[i]); // every writer is gone
                continue;
            }
            abiertos = true;
            if (disponibles == 0)
                continue;
            DWORD n = 0;
            if (!ReadFile(m_lectura[i], bloque, std::min<DWORD>(disponibles, sizeof bloque), &n,
                          nullptr)) {
                cerrar(m_lectura[i]);
                continue;
            }
            destino(i).append(bloque, qsizetype(n));
            leido = true;
        }
        if (!abiertos)
            return true;
        if (plazo.hasExpired())
            return false;
        if (!leido)
            Sleep(10);
    }
}

#else

bool CanalesHdl::abrir(QString* error)
{
    for (int i = 0; i < 2; ++i) {
        int extremos[2];
        // Close-on-exec from the start: a program started meanwhile on another thread must not
        // inherit them and keep the streams open.
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
        if (::pipe2(extremos, O_CLOEXEC) != 0) {
#else
        if (::pipe(extremos) != 0 || ::fcntl(extremos[0], F_SETFD, FD_CLOEXEC) != 0 ||
            ::fcntl(extremos[1], F_SETFD, FD_CLOEXEC) != 0) {
#endif
            *error = qt_error_string(errno);
            return false;
        }
        m_lectura[i] = extremos[0];
        m_escritura[i] = extremos[1];
    }
    return true;
}

void CanalesHdl::conectar(QProcess& proceso)
{
    const int salida_tool = m_escritura[0];
    const int error_tool = m_escritura[1];
    // Runs in the child just before the program is loaded; dup2 clears close-on-exec on the
    // copies, so the tool keeps exactly these two.
    proceso.setChildProcessModifier([salida_tool, error_tool] {
        ::dup2(salida_tool, STDOUT_FILENO);
        ::dup2(error_tool, STDERR_FILENO);
    });
}

bool CanalesHdl::leer_hasta_el_final(const QDeadlineTimer& plazo)
{
    char bloque[16384];
    for (;;) {
        pollfd esperas[2];
        int abiertos = 0;
        int canal[2];
        for (int i = 0; i < 2; ++i) {
            if (m_lectura[i] == NINGUNO)
                continue;
            esperas[abiertos] = pollfd{m_lectura[i], POLLIN, 0};
            canal[abiertos++] = i;
        }
        if (abiertos == 0)
            return true;
        const qint64 resta = plazo.remainingTime();
        if (resta == 0)
            return false;
        const int listos = ::poll(esperas, nfds_t(abiertos), int(std::min<qint64>(resta, 1000)));
        if (listos < 0 && errno != EINTR)
            return false;
        for (int k = 0; k < abiertos && listos > 0; ++k) {
            if (esperas[k].revents == 0)
                continue;
            const int i = canal[k];
            const ssize_t n = ::read(m_lectura[i], bloque, sizeof bloque);
            if (n > 0)
                destino(i).append(bloque, qsizetype(n));
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                cerrar(m_lectura[i]);
        }
    }
}

#endif

} // namespace

namespace {

// Windows-1252's characters for the bytes 0x80 to 0x9F; the five it leaves undefined map to the
// C1 control of the same value, as Windows' own conversion does. From 0xA0 on it is Latin-1.
constexpr char16_t windows_1252_80_9f[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t caracter_windows_1252(unsigned char b)
{
    return b >= 0x80 && b <= 0x9F ? windows_1252_80_9f[b - 0x80] : char16_t(b);
}

} // namespace

QString decodificar_salida_hdl(QByteArrayView bytes)
{
    // Names reach the disk as the bytes they were typed in: UTF-8 from some systems, the ANSI
    // code page (Windows-1252 on Spanish and Western systems) from a Windows command line. Valid
    // UTF-8 is taken as such; any other byte is read as Windows-1252, so no letter goes missing.
    // Line ends are turned into LF as the characters come.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    QString texto;
    texto.reserve(n);
    bool tras_cr = false;
    for (qsizetype i = 0; i < n;) {
        const int largo = largo_secuencia_valida(p + i, n - i);
        const char32_t c =
            largo == 0 ? char32_t(caracter_windows_1252(p[i])) : punto_de_codigo(p + i, largo);
        i += largo == 0 ? 1 : largo;
        if (c == U'\n' && tras_cr) {
            tras_cr = false; // the LF of a CR LF already given
            continue;
        }
        tras_cr = c == U'\r';
        if (tras_cr) {
            texto.append(QLatin1Char('\n'));
        } else if (QChar::requiresSurrogates(c)) {
            texto.append(QChar(QChar::highSurrogate(c)));
            texto.append(QChar(QChar::lowSurrogate(c)));
        } else {
            texto.append(QChar(char16_t(c)));
        }
    }
    return texto;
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
    const ResultadoHdl tiempo_agotado{
        std::nullopt, QStringLiteral("El comando HDL.EXE tardó demasiado en responder.")};

    CanalesHdl canales;
    QString error_canales;
    if (!canales.abrir(&error_canales))
        return {std::nullopt, texto_error_inesperado(error_canales)};

    QProcess proceso;
    // QProcess's own channels are left unused: the tool writes to the pipes of `canales`.
    proceso.setStandardOutputFile(QProcess::nullDevice());
    proceso.setStandardErrorFile(QProcess::nullDevice());
    proceso.setInputChannelMode(QProcess::ManagedInputChannel);
    canales.conectar(proceso);
    const QDeadlineTimer plazo(settings.hdl_timeout);
#ifdef Q_OS_WIN
    {
        // Between making the writing ends inheritable and closing our copies, no other run may
        // start its tool, or that tool would inherit them too. CreateProcess has run when
        // start() returns.
        static QMutex arranques;
        const QMutexLocker bloqueo(&arranques);
        proceso.start(programa, argumentos, QIODevice::ReadOnly);
        canales.soltar_escritura();
    }
#else
    proceso.start(programa, argumentos, QIODevice::ReadOnly);
#endif
    if (!proceso.waitForStarted(int(std::max<qint64>(plazo.remainingTime(), 0)))) {
        if (proceso.error() == QProcess::FailedToStart) {
            if (!QFileInfo::exists(programa))
                return {std::nullopt, QStringLiteral("HDL.EXE no encontrado.")};
            return {std::nullopt, texto_error_inesperado(proceso.errorString())};
        }
        proceso.kill();
        proceso.waitForFinished(-1);
        return tiempo_agotado;
    }
    canales.soltar_escritura();

    // The tool has ended only when it has exited and both streams are closed, whichever comes
    // last; a stream held open past the time limit counts as a tool that hangs.
    const bool leidos = canales.leer_hasta_el_final(plazo);
    if (!leidos || (!proceso.waitForFinished(int(std::max<qint64>(plazo.remainingTime(), 1))) &&
                    proceso.state() != QProcess::NotRunning)) {
        proceso.kill();
        proceso.waitForFinished(-1);
        return tiempo_agotado;
    }

    // A tool that crashed ended unsuccessfully like any other: what it managed to write to its
    // error stream is the best explanation there is (Qt also counts some Windows exit codes,
    // such as a missing DLL, as crashes).
    if (proceso.exitStatus() == QProcess::NormalExit && proceso.exitCode() == 0)
        return {decodificar_salida_hdl(canales.salida), std::nullopt};
    return {std::nullopt, decodificar_salida_hdl(canales.error).trimmed()};
}

} // namespace velmora
