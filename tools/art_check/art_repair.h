#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace velmora::revision {

// The outcome of one change on disk: `error` (in Spanish, naming the file and the cause) empty
// on success; `destino`, where a copy or a moved file went.
struct Cambio
{
    QString error;
    QString destino;

    bool ok() const { return error.isEmpty(); }
};

// Whether two names are one file. Names that differ only in case are one file where the folder
// does not tell case apart (FAT32, exFAT, NTFS): there a folder lists the file once, under one
// of them, while both open it, whatever inode numbers the system gives each name (FUSE's FAT
// drivers give two, CIFS with noserverino too). Otherwise, the system's own identity of the
// files.
bool mismo_archivo(const QString& a, const QString& b);

// The bytes of the file `ruta` now, or the reason they cannot be read, in words.
struct Lectura
{
    std::optional<QByteArray> datos;
    QString motivo;
};
Lectura leer_archivo(const QString& ruta);

// The changes `--fix` and `--replace` make under the folder the tool was given. Every file is
// written whole or not at all, and nothing the user had is ever deleted: an original leaves
// its place only when a copy of it, as the path holds it at that moment, stands in
// `velmora-originals/`, at its path relative to the given folder. Nothing is written, moved
// or removed through a link: a path with a link anywhere below the given folder is refused.
// Each change is also harmless to repeat, so that a run that was interrupted and is run again
// finishes the job.
class Reparador
{
public:
    explicit Reparador(const QString& raiz);

    // Writes `datos` as the file `ruta`, atomically.
    Cambio escribir(const QString& ruta, const QByteArray& datos) const;

    // Keeps a copy of the original `ruta` in velmora-originals/, read now. A copy already there
    // with the same bytes is kept as it is; one with other bytes stays too, and this one gets a
    // name of its own beside it ("X_COV (2).PNG"). With `esperados`, the path must still hold
    // them (what the verdict was given on): else nothing is copied and the change is refused.
    Cambio guardar_copia(const QString& ruta, const QByteArray* esperados = nullptr) const;

    // Renames `de` to `a`, the same file under a name that differs only in case.
    Cambio cambiar_mayusculas(const QString& de, const QString& a) const;

    // Ends a case-only rename that was cut between its two steps: `intermedio` (…
    // .velmora-renombrando) takes the name `a` when nothing holds it; else it is only taken away
    // when `a` holds the same bytes, and otherwise moved into velmora-originals/.
    Cambio terminar_renombrado(const QString& intermedio, const QString& a) const;

    // A temporary file of a write that was never renamed into place: removed when the file
    // it was meant for holds the same bytes or when it is not a whole picture (a write cut
    // short), else kept in velmora-originals/.
    Cambio quitar_temporal(const QString& temporal, const QString& final) const;

    // A temporary file in velmora-originals/ (a copy cut short): removed when the copy it was
    // meant for stands whole beside it with the same bytes, or when it is not a whole picture;
    // else left. `quitado` says which.
    Cambio quitar_copia_temporal(const QString& temporal, const QString& final, bool* quitado) const;

    // Moves the original `ruta` into velmora-originals/ (where a copy of the same bytes already
    // stands, the original is only taken away). Refused when `ruta` is the same file as
    // `protegida` (the picture that loads), which never leaves its place.
    Cambio mover_original(const QString& ruta, const QString& protegida = {}) const;

    // The first link on the way from the given folder to `ruta` (`ruta` included), or empty.
    QString enlace_en_camino(const QString& ruta) const;

private:
    // A path in velmora-originals/ for `ruta`: free, or holding exactly `datos` (then
    // `identica`).
    QString destino_en_originales(const QString& ruta, const QByteArray& datos,
                                  bool* identica) const;
    QString ruta_visible(const QString& ruta) const;
    // An error for a change of `ruta` refused because of a link, or empty.
    QString rechazo_por_enlace(const QString& ruta, const QString& que) const;
    Cambio quitar(const QString& ruta) const;

    QString m_raiz;
};

} // namespace velmora::revision
