#include "sources/hdl_runner.h"

#include "platform/tool_process.h"

#include <QDeadlineTimer>
#include <QFileInfo>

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

QString texto_error_inesperado(const QString& herramienta, const QString& detalle)
{
    return QStringLiteral("Error inesperado al ejecutar %1: %2").arg(herramienta, detalle);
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
    // The texts name the file looked for: HDL.EXE on Windows; elsewhere the tool's own build,
    // hdl_dump, or a HDL.EXE when only that one is there.
    const QString herramienta = QFileInfo(programa).fileName();
    if (!QFileInfo(programa).isFile())
        return {std::nullopt,
                QStringLiteral("%1 no encontrado en la carpeta 'hdl_tools'.").arg(herramienta)};

    // The tool has ended only when it has exited and both of its streams are closed, whichever
    // comes last; a stream held open past the time limit counts as a tool that hangs.
    const ToolRun ejecucion =
        run_tool_process(programa, argumentos, QDeadlineTimer(settings.hdl_timeout));
    switch (ejecucion.end) {
    case ToolRun::End::NotStarted:
        if (!QFileInfo::exists(programa))
            return {std::nullopt, QStringLiteral("%1 no encontrado.").arg(herramienta)};
        return {std::nullopt, texto_error_inesperado(herramienta, ejecucion.start_error)};
    case ToolRun::End::TimedOut:
        return {std::nullopt,
                QStringLiteral("El comando %1 tardó demasiado en responder.").arg(herramienta)};
    case ToolRun::End::Exited:
        break;
    }

    // A tool that crashed ended unsuccessfully like any other: what it managed to write to its
    // error stream is the best explanation there is (Qt also counts some Windows exit codes,
    // such as a missing DLL, as crashes).
    if (ejecucion.succeeded)
        return {decodificar_salida_hdl(ejecucion.out), std::nullopt};
    return {std::nullopt, decodificar_salida_hdl(ejecucion.err).trimmed()};
}

} // namespace velmora
