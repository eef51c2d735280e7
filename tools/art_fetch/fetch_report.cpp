#include "tools/art_fetch/fetch_report.h"

#include "tools/art_check/terminal.h"


namespace velmora::descarga {

namespace {

constexpr qint64 INTERVALO_PROGRESO_MS = 100;
// The failures the summary repeats; the rest are in the lines above it.
constexpr int FALLOS_EN_RESUMEN = 5;

QString por_categoria(const QList<QPair<QString, int>>& cuentas)
{
    int total = 0;
    QStringList partes;
    for (const auto& [categoria, n] : cuentas) {
        total += n;
        partes.append(QStringLiteral("%1 %2").arg(categoria).arg(n));
    }
    return partes.isEmpty() ? QString::number(total)
                            : QStringLiteral("%1 (%2)").arg(total).arg(partes.join(QStringLiteral(", ")));
}

} // namespace

Informe::Informe(bool ensayo)
    : m_ensayo(ensayo), m_consola(revision::salida_es_terminal(), 0, INTERVALO_PROGRESO_MS)
{}

void Informe::progreso(int actual, int total, const QString& nombre)
{
    m_consola.dibujar(QStringLiteral("(%1/%2) %3").arg(actual).arg(total).arg(nombre),
                      actual == total);
}

void Informe::terminar_progreso()
{
    m_consola.borrar();
}

void Informe::linea(const QString& texto)
{
    m_consola.linea(stdout, texto);
}

void Informe::juego_visto()
{
    ++m_juegos;
}

void Informe::sin_codigo(const Juego& juego)
{
    ++m_sin_codigo;
    linea(QStringLiteral("sin código: %1: no se busca su arte").arg(juego.nombre));
}

void Informe::presente()
{
    ++m_presentes;
}

void Informe::no_en_catalogo(const Juego& juego, const QStringList& categorias)
{
    m_no_en_catalogo += int(categorias.size());
    linea(QStringLiteral("sin arte en el catálogo: %1 %2 (%3)")
              .arg(juego.codigo, categorias.join(QLatin1Char(',')), juego.nombre));
}

void Informe::falta(const QString& ruta, const QString& categoria, const Juego& juego)
{
    sumar(m_faltan, categoria);
    linea(QStringLiteral("se descargaría: %1 (%2, %3)").arg(ruta, categoria, juego.nombre));
}

void Informe::escrita(const QString& ruta, const QString& categoria, const Juego& juego,
                      const QString& conversion)
{
    sumar(m_escritas, categoria);
    QString texto = QStringLiteral("escrita: %1 (%2, %3)").arg(ruta, categoria, juego.nombre);
    if (!conversion.isEmpty())
        texto += QStringLiteral(": ") + conversion;
    linea(texto);
}

void Informe::fallo(const QString& donde, const QString& motivo)
{
    ++m_fallos;
    const QString texto = QStringLiteral("%1: %2").arg(donde, motivo);
    if (m_primeros_fallos.size() < FALLOS_EN_RESUMEN)
        m_primeros_fallos.append(texto);
    m_consola.linea(stderr, QStringLiteral("velmora-art-fetch: fallo: ") + texto);
}

void Informe::sumar(QList<QPair<QString, int>>& cuentas, const QString& categoria)
{
    for (auto& [nombre, n] : cuentas) {
        if (nombre == categoria) {
            ++n;
            return;
        }
    }
    cuentas.append({categoria, 1});
}

void Informe::resumen()
{
    linea(QStringLiteral("Juegos: %1 (sin código: %2)").arg(m_juegos).arg(m_sin_codigo));
    if (m_ensayo)
        linea(QStringLiteral("Imágenes que se descargarían: %1").arg(por_categoria(m_faltan)));
    else
        linea(QStringLiteral("Imágenes escritas: %1").arg(por_categoria(m_escritas)));
    linea(QStringLiteral("Ya estaban: %1").arg(m_presentes));
    linea(QStringLiteral("Sin arte en el catálogo: %1").arg(m_no_en_catalogo));
    linea(QStringLiteral("Fallos: %1").arg(m_fallos));
    for (const QString& texto : std::as_const(m_primeros_fallos))
        linea(QStringLiteral("  ") + texto);
}

int Informe::estado_salida() const
{
    if (m_fallos > 0)
        return SALIDA_FALLOS;
    if (m_sin_codigo > 0 || m_no_en_catalogo > 0 || !m_faltan.isEmpty())
        return SALIDA_FALTAN;
    return SALIDA_COMPLETA;
}

} // namespace velmora::descarga
