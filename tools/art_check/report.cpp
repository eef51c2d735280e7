#include "tools/art_check/report.h"

#include <cstdio>

namespace velmora::revision {

namespace {

constexpr qint64 ESPERA_PRIMER_PROGRESO_MS = 500;
constexpr qint64 INTERVALO_PROGRESO_MS = 200;
// Wide enough to say something, narrow enough for an 80-column console, so that the line
// never wraps (a wrapped line could not be rubbed out with a carriage return).
constexpr int ANCHO_PROGRESO = 78;

void escribir(std::FILE* destino, const QString& texto)
{
    const QByteArray bytes = texto.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), destino);
    std::fflush(destino);
}

} // namespace

Informe::Informe(bool con_progreso)
    : m_con_progreso(con_progreso)
{
    m_reloj.start();
}

void Informe::borrar_progreso()
{
    if (!m_visible)
        return;
    escribir(stdout, QLatin1Char('\r') + QString(ANCHO_PROGRESO, QLatin1Char(' ')) +
                         QLatin1Char('\r'));
    m_visible = false;
}

void Informe::linea(const QString& texto)
{
    borrar_progreso();
    escribir(stdout, texto + QLatin1Char('\n'));
}

void Informe::error(const QString& texto)
{
    borrar_progreso();
    escribir(stderr, QStringLiteral("velmora-art-check: ") + texto + QLatin1Char('\n'));
}

void Informe::progreso(qint64 vistas, const QString& ruta)
{
    if (!m_con_progreso)
        return;
    const qint64 ahora = m_reloj.elapsed();
    if (ahora < ESPERA_PRIMER_PROGRESO_MS ||
        (m_ultimo_dibujo >= 0 && ahora - m_ultimo_dibujo < INTERVALO_PROGRESO_MS))
        return;
    m_ultimo_dibujo = ahora;
    QString texto = QStringLiteral("%1 imágenes revisadas: %2").arg(vistas).arg(ruta);
    if (texto.size() > ANCHO_PROGRESO)
        texto = texto.left(ANCHO_PROGRESO / 2 - 1) + QStringLiteral("…") +
                texto.right(ANCHO_PROGRESO / 2);
    escribir(stdout, QLatin1Char('\r') + texto.leftJustified(ANCHO_PROGRESO) + QLatin1Char('\r'));
    m_visible = true;
}

void Informe::terminar_progreso()
{
    borrar_progreso();
}

} // namespace velmora::revision
