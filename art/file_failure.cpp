/*
 * Turns a failed file or system call into short Spanish words a user can act on, falling back to
 * the caller's own detail or the library's message when no cause is known. `palabras` is the one
 * table of words that all three reasons share. `motivo_de_escritura` also measures free space on
 * the target volume. `olvidar_error_del_sistema` clears the stored failure that the other
 * functions read.
 */
#include "art/file_failure.h"

#include "platform/system_error_cause.h"

#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>

namespace velmora {

namespace {

// An empty result, for None and Other, means "no cause worth showing"; each caller then puts its
// own text in its place.
QString palabras(SystemErrorCause causa, Acceso acceso)
{
    switch (causa) {
    case SystemErrorCause::DiskFull:
        return QStringLiteral("disco lleno");
    case SystemErrorCause::QuotaExceeded:
        return QStringLiteral("cuota de disco agotada");
    case SystemErrorCause::NoPermission:
        return acceso == Acceso::Escritura ? QStringLiteral("sin permiso de escritura")
                                           : QStringLiteral("sin permiso de lectura");
    case SystemErrorCause::ReadOnly:
        return QStringLiteral("solo lectura");
    case SystemErrorCause::NotFound:
        return QStringLiteral("no existe");
    case SystemErrorCause::NameTooLong:
        return QStringLiteral("nombre demasiado largo");
    case SystemErrorCause::InvalidName:
        return QStringLiteral("nombre no válido en este disco");
    case SystemErrorCause::InputOutput:
        return QStringLiteral("error del dispositivo");
    case SystemErrorCause::None:
    case SystemErrorCause::Other:
        break;
    }
    return {};
}

} // namespace

QString motivo_del_sistema(Acceso acceso, const QString& detalle)
{
    const QString texto = palabras(last_system_error_cause(), acceso);
    if (!texto.isEmpty())
        return texto;
    return detalle.isEmpty() ? QStringLiteral("error del sistema") : detalle;
}

// Error values not listed below stay Other, so the standard library's own message is used. This
// mapping never yields QuotaExceeded or InvalidName.
QString motivo_de(const std::error_code& error, Acceso acceso)
{
    SystemErrorCause causa = SystemErrorCause::Other;
    if (error == std::errc::no_space_on_device)
        causa = SystemErrorCause::DiskFull;
    else if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        causa = SystemErrorCause::NoPermission;
    else if (error == std::errc::read_only_file_system)
        causa = SystemErrorCause::ReadOnly;
    else if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
        causa = SystemErrorCause::NotFound;
    else if (error == std::errc::filename_too_long)
        causa = SystemErrorCause::NameTooLong;
    else if (error == std::errc::io_error)
        causa = SystemErrorCause::InputOutput;
    const QString texto = palabras(causa, acceso);
    return texto.isEmpty() ? QString::fromLocal8Bit(error.message()) : texto;
}

QString motivo_de_escritura(const QString& carpeta, const QString& detalle, qint64 necesarios)
{
    const SystemErrorCause codigo = last_system_error_cause();
    QString causa = palabras(codigo, Acceso::Escritura);
    // Read-only and disk-full already name the real cause. Any other code, even NoPermission, is
    // replaced by "disco lleno" when the volume lacks room.
    if (codigo != SystemErrorCause::ReadOnly && codigo != SystemErrorCause::DiskFull) {
        // The nearest folder that is there: the one to write in may be what failed to be made.
        QString existente = carpeta;
        // Climbs to parent folders until one exists. At the root, absolutePath returns the same
        // path, which ends the loop.
        while (!QFileInfo(existente).isDir() && QFileInfo(existente).absolutePath() != existente)
            existente = QFileInfo(existente).absolutePath();
        const QStorageInfo volumen(existente);
        // Example: a 4096-byte block gives max(4096, 32768) = 32768, so the margin is 65536. With
        // 100000 bytes needed and 150000 free, 150000 < 165536, so the volume is called full.
        const qint64 margen = 2 * std::max<qint64>(volumen.blockSize(), 32 * 1024);
        // A negative bytesAvailable means the size is unknown, and then no claim is made.
        if (volumen.isValid() && volumen.bytesAvailable() >= 0 &&
            volumen.bytesAvailable() < necesarios + margen)
            causa = palabras(SystemErrorCause::DiskFull, Acceso::Escritura);
    }
    if (!causa.isEmpty())
        return causa;
    return detalle.isEmpty() ? QStringLiteral("error del sistema") : detalle;
}

void olvidar_error_del_sistema()
{
    clear_last_system_error();
}

} // namespace velmora
