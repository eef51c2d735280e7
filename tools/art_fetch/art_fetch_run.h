#pragma once

#include "core/juego.h"
#include "core/settings.h"
#include "tools/art_fetch/fetch_report.h"
#include "tools/art_check/art_verdict.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <optional>

namespace velmora::descarga {

// What the command line asks for.
struct OpcionesDescarga
{
    QString ruta;   // a drive or folder of disc images, or a PlayStation 2 hard disk
    bool disco = false; // `ruta` is a PlayStation 2 hard disk (or its image), read by the tool
    QString salida; // where the art goes; empty: `ruta` itself (required for a hard disk)
    revision::Frontend frontend = revision::Frontend::Opl;
    QStringList categorias; // empty: the front-end's default set
    bool todas = false;     // fetch again what is there already
    bool ensayo = false;    // only say what would be fetched
    QString catalogo;       // scheme and host of the catalogue; empty: the build's own
    int conexiones = 0;     // games worked on at once; 0: the default
    // Before a failed lookup is tried again.
    std::chrono::milliseconds pausa_reintento{1000};
};

// The categories fetched when none are given: what each front-end shows.
QStringList categorias_por_defecto(revision::Frontend frontend);

// Games worked on at once by default: as many connections as the pool opens to one host.
int conexiones_por_defecto();

// Whether `ruta` names a PlayStation 2 hard disk for the hard-disk tool (a device such as
// /dev/sdb, the tool's own hdd1: form, or a file: a disk's image) rather than a folder.
bool es_disco_ps2(const QString& ruta);

// The file the front-end opens for one game and category, relative to the art folder's base
// (ART/SLUS_200.62_COV.png, OSDXMB/ART/SLUS_200.62/ICON0.png); no value for a category the
// front-end never looks for (OSDXMB's COV2 and LAB).
std::optional<QString> archivo_del_frontend(revision::Frontend frontend, const QString& codigo,
                                            const QString& categoria);

// The whole run: lists the games, asks the catalogue for those that lack art, downloads and
// converts on `conexiones` workers while the pictures are written in the games' order, prints
// one line per picture and a summary. `interrumpir`, when it turns true (Ctrl+C), ends the run
// after the picture being written: what was written is whole, what was not is left for the
// next run. Returns the exit code.
int ejecutar_descarga(const OpcionesDescarga& opciones, const Settings& settings,
                      const std::atomic<bool>& interrumpir);

} // namespace velmora::descarga
