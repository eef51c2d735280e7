#include "tools/art_check/terminal.h"

#include <QtGlobal>

#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace velmora::revision {

bool salida_es_terminal()
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stdout)) != 0;
#else
    return ::isatty(STDOUT_FILENO) == 1;
#endif
}

void preparar_consola_utf8()
{
#ifdef Q_OS_WIN
    SetConsoleOutputCP(CP_UTF8);
#endif
}

namespace {

// Wide enough to say something, narrow enough for an 80-column console.
constexpr int ANCHO_PROGRESO = 78;

} // namespace

void escribir(std::FILE* destino, const QString& texto)
{
    const QByteArray bytes = texto.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), destino);
    std::fflush(destino);
}

LineaProgreso::LineaProgreso(bool en_terminal, qint64 espera_ms, qint64 intervalo_ms)
    : m_en_terminal(en_terminal), m_espera_ms(espera_ms), m_intervalo_ms(intervalo_ms)
{
    m_reloj.start();
}

void LineaProgreso::dibujar(const QString& texto, bool forzar)
{
    if (!m_en_terminal)
        return;
    const qint64 ahora = m_reloj.elapsed();
    if (!forzar && (ahora < m_espera_ms ||
                    (m_ultimo_dibujo >= 0 && ahora - m_ultimo_dibujo < m_intervalo_ms)))
        return;
    m_ultimo_dibujo = ahora;
    QString corto = texto;
    if (corto.size() > ANCHO_PROGRESO)
        corto = corto.left(ANCHO_PROGRESO / 2 - 1) + QStringLiteral("…") +
                corto.right(ANCHO_PROGRESO / 2);
    escribir(stdout, QLatin1Char('\r') + corto.leftJustified(ANCHO_PROGRESO) + QLatin1Char('\r'));
    m_visible = true;
}

void LineaProgreso::borrar()
{
    if (!m_visible)
        return;
    escribir(stdout, QLatin1Char('\r') + QString(ANCHO_PROGRESO, QLatin1Char(' ')) +
                         QLatin1Char('\r'));
    m_visible = false;
}

void LineaProgreso::linea(std::FILE* destino, const QString& texto)
{
    borrar();
    escribir(destino, texto + QLatin1Char('\n'));
}

} // namespace velmora::revision
