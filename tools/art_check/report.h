#pragma once

#include "tools/art_check/terminal.h"

#include <QString>

namespace velmora::revision {

// Where the report goes: its lines on standard output, errors on standard error, and on a
// terminal a progress line (a count and the current file) kept below the report's lines.
class Informe
{
public:
    explicit Informe(bool con_progreso);

    void linea(const QString& texto);
    void error(const QString& texto);
    // Redrawn at most a few times a second, and only after the first half second, so that a
    // small folder shows none.
    void progreso(qint64 vistas, const QString& ruta);
    void terminar_progreso();

private:
    LineaProgreso m_consola;
};

} // namespace velmora::revision
