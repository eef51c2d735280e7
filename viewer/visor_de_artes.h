#pragma once

#include "art/catalogue_client.h"
#include "core/juego.h"
#include "viewer/viewer_host.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGridLayout>
#include <QGroupBox>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <optional>

namespace velmora {

class ArtFrame;
class DescargaMasiva;

// The art viewer: one modal window for one game. The viewer is a child of its window, which
// owns it: closing the window (its close box, a move to another game, a new search) destroys
// both. It reaches the application only through `AnfitrionVisor`.
class VisorDeArtes final : public QObject
{
    Q_OBJECT

public:
    VisorDeArtes(QWidget* parent, const ArtesClasificadas& artes, const Juego& juego,
                 const ListaJuegos& lista_completa, AnfitrionVisor& app);
    ~VisorDeArtes() override;

    void _actualizar_estado_boton_masivo();
    void siguiente_juego();
    void juego_anterior();
    void _handle_icon0_exclusivity(const QString& categoria);
    void _handle_pic2_exclusivity(const QString& categoria);
    void descargar_seleccionados();

    // Layout preview (layout_preview.cpp).
    void handle_preview_update(const QString& categoria, const QString& url_imagen);
    void actualizar_preview_integrada(const QString& categoria, const QString& url_imagen);

    // Whole-list download: the viewer's steps; the work is its part `descarga_masiva`.
    void _iniciar_descarga_masiva();
    void _preparar_y_ejecutar_descarga_masiva();
    void _ejecutar_proceso_descarga_masiva();
    ArtesClasificadas _encontrar_artes_online_sync(const QString& codigo);

    QPointer<QWidget> parent;
    AnfitrionVisor* app_instance = nullptr;
    ContextoVisor contexto;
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
    QPointer<QGraphicsView> preview_canvas;
    int PREVIEW_WIDTH = 0;
    int PREVIEW_HEIGHT = 0;
    QPixmap bg_photoimg, logo_photoimg, top_layer_photoimg;
    QPointer<QGroupBox> frame_masivo;
    QPointer<QPushButton> btn_descarga_masiva;
    std::optional<bool> confirm_result;
    // Owned by the viewer, destroyed with it.
    DescargaMasiva* descarga_masiva = nullptr;

    // Applies a scaled picture to its preview layer, unless a later click for that layer has
    // overtaken it.
    void aplicar_preview(int capa, quint64 generacion, const QImage& imagen);

private:
    // The two arrangements (visor_arrangements.cpp).
    void construir_osdxmb(QWidget* contenido);
    void construir_opl(QWidget* contenido);
    ArtFrame* crear_slot(QWidget* padre, const QString& titulo, const QString& categoria,
                         QSize size);
    void construir_navegacion(QGridLayout* rejilla, int fila, int columnas, int puntos,
                              int margen_boton, int margen_etiqueta);
    void mover_a(int indice);
    QGroupBox* crear_frame_masivo(QWidget* padre);
    // A write of a slot's flag: the whole-list button, then the exclusivity rule of its pair.
    void al_escribir_seleccion(const QString& categoria);
    // "Descargar" of one slot: saves its picture in view for this viewer's game.
    void guardar_de_slot(ArtFrame* slot, const QString& url);
    // Clears the partner of a ticked member of a pair whose pictures share one file name.
    void aplicar_exclusividad(const QString& categoria, ArtFrame* primero, ArtFrame* segundo);

    QGraphicsScene* m_escena = nullptr;
    // Number of the latest click per preview layer (background, icon, second picture).
    quint64 m_generacion_capa[3] = {0, 0, 0};
};

} // namespace velmora
