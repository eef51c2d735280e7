#pragma once

#include "picture/frontend_picture.h"
#include "tools/art_check/art_folders.h"
#include "tools/art_check/art_verdict.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// The look at one group of names (the files that stand for one name the front-end opens), made
// on a worker thread: reading, judging and, with --fix, converting. The run's own thread then
// reports it and makes the changes, in the folder's order.
namespace velmora::revision {

// A member that was read and does not load, kept with its bytes for the mending.
struct Leida
{
    QString nombre;
    QByteArray datos;
    RevisionImagenArte revision;
    bool con_nombre_frontend = false;
};

// The report's line for one member.
struct LineaMiembro
{
    QString nombre;
    Veredicto veredicto = Veredicto::NoCompleta;
    QString motivo;
    Clase clase = Clase::NoCarga;
    bool con_nombre_frontend = false;
};

// What the look at one group found, made on a worker: the lines in the group's order, the
// pictures that do not load with their bytes, and with --fix the PNG to write.
struct GrupoRevisado
{
    QList<LineaMiembro> lineas;
    QList<Leida> leidas;
    QString que_carga;           // the member the front-end opens and loads
    bool destino_enlace = false; // the front-end's own name is a link: nothing written there
    std::optional<ImagenFrontend> png;
};

// The look at one group: each member read once, in order, until one loads (the front-end
// never looks further); a link is never followed. Touches nothing but the files it reads.
GrupoRevisado revisar_grupo(const CarpetaArte& carpeta, const GrupoArte& grupo,
                            const QSet<QString>& enlaces, const QSet<QString>& no_archivos,
                            bool arreglar);

} // namespace velmora::revision
