#include "tools/art_check/report.h"

namespace velmora::revision {

namespace {

constexpr qint64 ESPERA_PRIMER_PROGRESO_MS = 500;
constexpr qint64 INTERVALO_PROGRESO_MS = 200;

} // namespace

Informe::Informe(bool con_progreso)
    : m_consola(con_progreso, ESPERA_PRIMER_PROGRESO_MS, INTERVALO_PROGRESO_MS)
{}

void Informe::linea(const QString& texto)
{
    m_consola.linea(stdout, texto);
}

void Informe::error(const QString& texto)
{
    m_consola.linea(stderr, QStringLiteral("velmora-art-check: ") + texto);
}

void Informe::progreso(qint64 vistas, const QString& ruta)
{
    m_consola.dibujar(QStringLiteral("%1 imágenes revisadas: %2").arg(vistas).arg(ruta));
}

void Informe::terminar_progreso()
{
    m_consola.borrar();
}

} // namespace velmora::revision
