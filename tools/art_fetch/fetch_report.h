#pragma once

#include "core/juego.h"
#include "tools/art_check/terminal.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace velmora::descarga {

// Exit codes: everything asked for is there at the end; some art is still missing (the
// catalogue has none, a game has no code); something failed (a lookup, a download, a write, the
// listing, the command line).
inline constexpr int SALIDA_COMPLETA = 0;
inline constexpr int SALIDA_FALTAN = 1;
inline constexpr int SALIDA_FALLOS = 2;

// What velmora-art-fetch says: a line per picture on standard output, failures on standard
// error, a progress line on a terminal only, and the summary with the counts the exit code
// follows.
class Informe
{
public:
    explicit Informe(bool ensayo);

    void progreso(int actual, int total, const QString& nombre);
    void terminar_progreso();
    void linea(const QString& texto);

    void juego_visto();
    void sin_codigo(const Juego& juego);
    void presente();
    void no_en_catalogo(const Juego& juego, const QStringList& categorias);
    void falta(const QString& ruta, const QString& categoria, const Juego& juego);
    void escrita(const QString& ruta, const QString& categoria, const Juego& juego,
                 const QString& conversion);
    void fallo(const QString& donde, const QString& motivo);

    void resumen();
    int estado_salida() const;

private:
    static void sumar(QList<QPair<QString, int>>& cuentas, const QString& categoria);

    bool m_ensayo;
    revision::LineaProgreso m_consola;

    int m_juegos = 0;
    int m_sin_codigo = 0;
    int m_presentes = 0;
    int m_no_en_catalogo = 0;
    int m_fallos = 0;
    QList<QPair<QString, int>> m_escritas; // per category, in the order first met
    QList<QPair<QString, int>> m_faltan;
    QStringList m_primeros_fallos;
};

} // namespace velmora::descarga
