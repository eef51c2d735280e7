#pragma once

#include <QByteArray>
#include <QString>

namespace velmora::revision {

// The outcome of one change on disk: `error` (in Spanish) empty on success; `destino`, where a
// copy or a moved file went.
struct Cambio
{
    QString error;
    QString destino;

    bool ok() const { return error.isEmpty(); }
};

// Whether two names are one file (the same name up to case on a file system that does not tell
// case apart, such as FAT32, exFAT or NTFS), from the system's own identity of the files, not
// from a guess about the system.
bool mismo_archivo(const QString& a, const QString& b);

// The changes `--fix` and `--replace` make under the folder the tool was given. Every file is
// written whole or not at all, and nothing the user had is ever deleted: an original leaves
// its place only when a copy of it stands in `velmora-originals/`, at its path relative to the
// given folder. Each change is also harmless to repeat, so that a run that was interrupted and
// is run again finishes the job.
class Reparador
{
public:
    explicit Reparador(const QString& raiz);

    // Writes `datos` as the file `ruta`, atomically.
    Cambio escribir(const QString& ruta, const QByteArray& datos) const;

    // Keeps a copy of the original `ruta`, whose bytes are `datos`, in velmora-originals/.
    // A copy already there with the same bytes is kept as it is; one with other bytes stays
    // too, and this one gets a name of its own beside it ("X_COV (2).PNG").
    Cambio guardar_copia(const QString& ruta, const QByteArray& datos) const;

    // Renames `de` to `a`, the same file under a name that differs only in case.
    Cambio cambiar_mayusculas(const QString& de, const QString& a) const;

    // Moves the original `ruta` into velmora-originals/ (where a copy of the same bytes already
    // stands, the original is only taken away). `datos_leidos`, its bytes when they were read
    // already, spares a second read.
    Cambio mover_original(const QString& ruta, const QByteArray* datos_leidos = nullptr) const;

private:
    // A path in velmora-originals/ for `ruta`: free, or holding exactly `datos` (then
    // `identica`).
    QString destino_en_originales(const QString& ruta, const QByteArray& datos,
                                  bool* identica) const;
    QString ruta_visible(const QString& ruta) const;

    QString m_raiz;
};

} // namespace velmora::revision
