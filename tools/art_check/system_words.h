#pragma once

#include <QString>

#include <system_error>

namespace velmora::revision {

enum class Acceso
{
    Lectura,
    Escritura,
};

// Why the system call that has just failed on this thread failed, in words ("disco lleno",
// "sin permiso de escritura", "solo lectura", ...); `detalle` (Qt's sentence) when the system
// gave no cause the user can act on. Asked right after the failed call.
QString motivo_del_sistema(Acceso acceso, const QString& detalle);

// The same for an error the standard library returned.
QString motivo_de(const std::error_code& error, Acceso acceso);

// Forgets the last failure, so that a call that fails without a system error is not blamed on
// an older one.
void olvidar_error_del_sistema();

} // namespace velmora::revision
