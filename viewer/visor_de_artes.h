#pragma once

#include "art/catalogue_client.h"
#include "core/juego.h"

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include <optional>

class QGroupBox;
class QPushButton;
class QWidget;

namespace velmora {

class App;
class ArtFrame;

// The art viewer: one modal window for one game. The window owns the viewer: closing it
// (its close box, a move to another game, a new search) destroys both.
class VisorDeArtes
{
public:
    VisorDeArtes(QWidget* parent, const ArtesClasificadas& artes, const Juego& juego,
                 const ListaJuegos& lista_completa, App& app);
    ~VisorDeArtes();
    VisorDeArtes(const VisorDeArtes&) = delete;
    VisorDeArtes& operator=(const VisorDeArtes&) = delete;

    // The viewer whose window this is, or nullptr.
    static VisorDeArtes* de_ventana(QWidget* ventana);

    QPointer<QWidget> parent;
    App* app_instance = nullptr;
    ArtesClasificadas artes;
    Juego juego_actual_info;
    ListaJuegos lista_completa_juegos;
    int indice_actual_juego = 0;
    QString codigo_juego;
    QPointer<QWidget> ventana;
    QList<ArtFrame*> art_frames;
    ArtFrame* frame_cov = nullptr;
    ArtFrame* frame_ico = nullptr;
    ArtFrame* frame_lgo = nullptr;
    ArtFrame* frame_scr = nullptr;
    bool _is_updating_checkbox = false;
    QPointer<QWidget> preview_canvas;
    int PREVIEW_WIDTH = 0;
    int PREVIEW_HEIGHT = 0;
    QPixmap bg_photoimg, logo_photoimg, top_layer_photoimg;
    QPointer<QGroupBox> frame_masivo;
    QPointer<QPushButton> btn_descarga_masiva;
    std::optional<bool> confirm_result;

    // The frame inside the window that holds the arrangement of slots.
    QPointer<QWidget> contenido;
};

} // namespace velmora
