#pragma once

#include "tools/art_check/art_verdict.h"
#include "tools/art_check/folder_listing.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace velmora::revision {

// The folder, at the path given to the tool, that keeps the originals the tool replaces or
// moves, under their path relative to it. The search never looks inside a folder of this name.
inline const QString CARPETA_ORIGINALES = QStringLiteral("velmora-originals");

// One folder whose pictures a front-end looks at: OPL's ART/ (flat, `<code>_<suffix>.png`) or
// one game's folder in OSDXMB/ART/ (ICON0, PIC1, PIC2).
struct CarpetaArte
{
    Frontend frontend = Frontend::Opl;
    QString ruta;
};

struct ResultadoBusqueda
{
    QList<CarpetaArte> carpetas;
    QStringList errores; // folders that could not be read, one line each, in Spanish
};

// The art folders at or under `raiz`, at any depth, in a stable order: a folder named ART (any
// case) is OPL's, unless its parent is named OSDXMB, when each folder in it is a game's. `raiz`
// may itself be an ART folder, or an OSDXMB game folder. Links are not followed, so a loop of
// links cannot make the walk endless and nothing outside `raiz` is touched. A folder whose name
// is not valid UTF-8 is named in the errors (escaped), not skipped without a word.
ResultadoBusqueda buscar_carpetas_arte(const QString& raiz);

// Whether `nombre` ends in a picture extension (.png, .jpg, .jpeg, .gif, .bmp, .webp, any case).
bool es_nombre_de_imagen(const QString& nombre);

// The pictures of one folder that stand for one name the front-end opens.
struct GrupoArte
{
    // The name the front-end opens: OPL's exactly (`X_COV.png`); OSDXMB's in lower case, since
    // it compares names without case (`pic1.png`).
    QString nombre_frontend;
    QStringList miembros; // those already under the front-end's name first, then by name
};

// A file a run of the tool left when it was cut short, and the name it was meant for.
struct Interrumpido
{
    QString nombre;
    QString nombre_final;
};

struct ImagenesCarpeta
{
    QList<GrupoArte> grupos;
    QStringList sin_grupo; // in an OSDXMB game folder: names other than ICON0, PIC1 and PIC2
    QStringList del_sistema; // macOS's ._* and .DS_Store, Windows's Thumbs.db and desktop.ini
    QList<Interrumpido> temporales;   // X_COV.png.AbC123: a write that was never renamed in
    QList<Interrumpido> renombrando;  // X_COV.png.velmora-renombrando: a case-only rename half done
    QStringList nombres_no_utf8;      // escaped
    QStringList enlaces;              // links among the pictures (in `grupos` too)
    QStringList no_archivos;          // pictures' names on pipes, sockets, devices (in `grupos` too)
};

// Whether the front-end opens a file named `nombre` for `nombre_frontend` (as GrupoArte names it).
bool tiene_nombre_frontend(Frontend frontend, const QString& nombre,
                           const QString& nombre_frontend);

// The picture name a temporary file of an atomic write stands for (X_COV.png.AbC123: the name,
// a dot, six letters or digits), or empty when `nombre` is none.
QString final_de_temporal(const QString& nombre);

// The suffix of the name a case-only rename goes through.
inline const QString SUFIJO_RENOMBRANDO = QStringLiteral(".velmora-renombrando");

// The entries of one art folder sorted out: the picture files (folders and other files are left
// out; links and entries that are not files are kept, to be reported), grouped by the name the
// front-end opens for them, and the files no front-end looks for.
ImagenesCarpeta agrupar_imagenes(Frontend frontend, const QList<EntradaCarpeta>& entradas);

} // namespace velmora::revision
