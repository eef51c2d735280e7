#pragma once

#include <QString>

namespace velmora {

// Writes one diagnostic line to standard output, UTF-8, and flushes it so that the line is not
// lost when the process ends abruptly.
void imprimir_diagnostico(const QString& linea);

} // namespace velmora
