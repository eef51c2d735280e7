#include "core/diagnostics.h"

#include <cstdio>

namespace velmora {

void imprimir_diagnostico(const QString& linea)
{
    const QByteArray bytes = (linea + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace velmora
