#pragma once

#include "core/settings.h"
#include "viewer/thumbnail_cache.h"

#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace velmora {

class Prompts;

// What a viewer reads of the application, fixed for the viewer's life (the mode cannot change
// while its modal window is open).
struct ContextoVisor
{
    QString modo_app;     // "OPL" or "OSDXMB"
    QString title_prefix; // in front of the window titles
    // Shared with the thumbnail and preview workers, which may outlive the viewer.
    std::shared_ptr<const Settings> settings;
    std::shared_ptr<CacheImagenes> cache_imagenes;
};

// The application as the viewer sees it. The viewer defines these few operations and the
// application implements them, so that the viewer never depends on the application class.
class AnfitrionVisor
{
public:
    virtual ~AnfitrionVisor() = default;

    // What a viewer opened now reads.
    virtual ContextoVisor contexto_visor() const = 0;

    // Saves one picture URL for one game code into the current layout, with the application's
    // own boxes on failure; true when the file was written. Runs a local event loop, which takes
    // no user input unless `cancelada` is given: then it does (the caller's modal window has the
    // button that sets it), and once `cancelada` reads true the download ends at once, nothing
    // is written and no box is shown.
    virtual bool realizar_descarga(const QString& url_origen, const QString& codigo_juego,
                                   const std::function<bool()>& cancelada = {}) = 0;

    // Makes sure that the folder the saves go to is known before many saves in a row: for a
    // PlayStation 2 hard disk, asks for the session folder when there is none. False when the
    // user cancelled that question.
    virtual bool preparar_carpeta_de_guardado(QWidget* owner) = 0;

    // Opens the viewer of the game at `indice` of the loaded list, searching its art anew.
    virtual void abrir_juego(int indice) = 0;

    virtual Prompts& prompts() = 0;

    // A new top-level window owned by `propietario`, destroyed when closed, with its title and
    // the program's icon; a modal one grabs all input.
    virtual QWidget* nueva_ventana(QWidget* propietario, const QString& titulo, bool modal) = 0;
    // The same for a top-level window made elsewhere (a class of its own).
    virtual void preparar_ventana(QWidget* ventana, const QString& titulo, bool modal) = 0;
    // Centres a window on the screen at the size its content asks for.
    virtual void posicionar_ventanas(QWidget* ventana) = 0;
};

} // namespace velmora
