#pragma once

#include <QString>

#include <system_error>

namespace velmora {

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

// Why a file of `necesarios` bytes in `carpeta` could not be written, in words; asked right
// after the call that failed. Some drivers give no ENOSPC for a full volume (FUSE's fusefat says
// "operation not permitted"), so a volume without room for the bytes is called full whatever
// the code: test_art_check_volumes shows both.
QString motivo_de_escritura(const QString& carpeta, const QString& detalle, qint64 necesarios = 0);

// Forgets the last failure, so that a call that fails without a system error is not blamed on
// an older one.
void olvidar_error_del_sistema();

} // namespace velmora
