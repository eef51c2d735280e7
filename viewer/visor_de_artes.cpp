#include "viewer/visor_de_artes.h"

#include "art/art_layout.h"
#include "viewer/art_frame.h"
#include "viewer/prompts.h"
#include "viewer/viewer_rules.h"
#include "viewer/whole_list.h"
#include "viewer/widget_helpers.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QVBoxLayout>

namespace velmora {

VisorDeArtes::VisorDeArtes(QWidget* parent_, const ArtesClasificadas& artes_, const Juego& juego,
                           const ListaJuegos& lista_completa, AnfitrionVisor& app)
    : parent(parent_), app_instance(&app), contexto(app.contexto_visor()), artes(artes_),
      juego_actual_info(juego), lista_completa_juegos(lista_completa), codigo_juego(juego.codigo)
{
    // The caller takes the record from this very list; an equal record earlier in the list is
    // the same game for every purpose here.
    const qsizetype indice = lista_completa_juegos.indexOf(juego);
    indice_actual_juego = indice < 0 ? 0 : int(indice);

    QWidget* v = app.nueva_ventana(
        parent_,
        contexto.title_prefix +
            texto_literal_de_titulo(QStringLiteral("Artes para: %1").arg(juego.nombre)),
        true);
    // The window owns the viewer: closing it destroys both.
    setParent(v);
    ventana = v;
    descarga_masiva = new DescargaMasiva(app, contexto.settings, v, this);

    art_frames.clear();
    frame_cov = frame_ico = frame_lgo = frame_scr = nullptr;
    preview_canvas = nullptr;
    bg_photoimg = logo_photoimg = top_layer_photoimg = QPixmap();
    _is_updating_checkbox = false;

    auto* exterior = new QVBoxLayout(v);
    // Not resizable: the window takes the size its content asks for.
    exterior->setSizeConstraint(QLayout::SetFixedSize);
    exterior->setContentsMargins(0, 0, 0, 0);
    auto* contenido = new QFrame(v);
    exterior->addWidget(contenido);

    if (contexto.modo_app == MODO_OSDXMB)
        construir_osdxmb(contenido);
    else
        construir_opl(contenido);

    app.posicionar_ventanas(v);
    v->show();
}

VisorDeArtes::~VisorDeArtes() = default;

ArtFrame* VisorDeArtes::crear_slot(QWidget* padre, const QString& titulo, const QString& categoria,
                                   QSize size)
{
    auto* slot = new ArtFrame(padre, titulo, categoria, artes.value(categoria), size, contexto);
    connect(slot, &ArtFrame::seleccion_escrita, this, &VisorDeArtes::al_escribir_seleccion);
    connect(slot, &ArtFrame::imagen_pulsada, this, &VisorDeArtes::handle_preview_update);
    connect(slot, &ArtFrame::descarga_pedida, this,
            [this, slot](const QString& url) { guardar_de_slot(slot, url); });
    art_frames.append(slot);
    return slot;
}

void VisorDeArtes::al_escribir_seleccion(const QString& categoria)
{
    _actualizar_estado_boton_masivo();
    if (contexto.modo_app != MODO_OSDXMB)
        return;
    if (categoria == QLatin1String("COV") || categoria == QLatin1String("ICO"))
        _handle_icon0_exclusivity(categoria);
    else if (categoria == QLatin1String("LGO") || categoria == QLatin1String("SCR"))
        _handle_pic2_exclusivity(categoria);
}

void VisorDeArtes::guardar_de_slot(ArtFrame* slot, const QString& url)
{
    // The save runs a local event loop: the slot, and this viewer, may be gone when it returns.
    const QPointer<ArtFrame> vivo(slot);
    if (app_instance->realizar_descarga(url, codigo_juego) && vivo)
        vivo->confirmar_guardado();
}

void VisorDeArtes::_actualizar_estado_boton_masivo()
{
    if (!btn_descarga_masiva)
        return;
    bool alguno = false;
    for (ArtFrame* slot : std::as_const(art_frames))
        alguno = alguno || slot->seleccionado_para_descarga.get();
    btn_descarga_masiva->setEnabled(alguno);
}

void VisorDeArtes::mover_a(int indice)
{
    AnfitrionVisor* app = app_instance;
    // Closing destroys this viewer once control returns to the event loop; nothing of it is
    // used after the close.
    if (ventana)
        ventana->close();
    app->abrir_juego(indice);
}

void VisorDeArtes::siguiente_juego()
{
    const int n = int(lista_completa_juegos.size());
    if (n <= 1)
        return;
    mover_a((indice_actual_juego + 1) % n);
}

void VisorDeArtes::juego_anterior()
{
    const int n = int(lista_completa_juegos.size());
    if (n <= 1)
        return;
    mover_a((indice_actual_juego - 1 + n) % n);
}

void VisorDeArtes::_handle_icon0_exclusivity(const QString& categoria)
{
    aplicar_exclusividad(categoria, frame_cov, frame_ico);
}

void VisorDeArtes::_handle_pic2_exclusivity(const QString& categoria)
{
    aplicar_exclusividad(categoria, frame_lgo, frame_scr);
}

void VisorDeArtes::aplicar_exclusividad(const QString& categoria, ArtFrame* primero,
                                        ArtFrame* segundo)
{
    // Clearing the partner is itself a write whose watchers call back here: the guard ends
    // that at once, while the whole-list button's watcher still runs.
    if (_is_updating_checkbox)
        return;
    _is_updating_checkbox = true;
    for (auto [marcado, pareja] : {std::pair{primero, segundo}, std::pair{segundo, primero}}) {
        if (marcado && marcado->categoria == categoria &&
            marcado->seleccionado_para_descarga.get()) {
            if (pareja)
                pareja->seleccionado_para_descarga.set(false);
            break;
        }
    }
    _is_updating_checkbox = false;
}

void VisorDeArtes::descargar_seleccionados()
{
    QStringList urls;
    for (ArtFrame* slot : std::as_const(art_frames)) {
        if (std::optional<QString> url = slot->get_seleccion())
            urls.append(*url);
    }
    Prompts& prompts = app_instance->prompts();
    if (urls.isEmpty()) {
        prompts.advertencia(ventana, QStringLiteral("Sin Selección"),
                            QStringLiteral("No has seleccionado ninguna imagen para descargar."));
        return;
    }
    // Each save runs a local event loop; the viewer is checked for still being there.
    const QPointer<QWidget> vivo = ventana;
    AnfitrionVisor* app = app_instance;
    const QString codigo = codigo_juego;
    int ok = 0;
    for (const QString& url : std::as_const(urls)) {
        if (app->realizar_descarga(url, codigo))
            ++ok;
    }
    app->prompts().informacion(
        vivo, QStringLiteral("Descarga Completa"),
        QStringLiteral("Se descargaron %1 de %2 imágenes.").arg(ok).arg(urls.size()));
}

void VisorDeArtes::_iniciar_descarga_masiva()
{
    // A run already going is refused by the run itself; its progress window is modal, so its
    // button cannot be reached meanwhile anyway.
    if (!ventana || !frame_masivo)
        return;
    confirm_result.reset();
    // The confirmation waits on a local event loop, which may close this viewer.
    const QPointer<VisorDeArtes> vivo(this);
    const std::optional<bool> respuesta = descarga_masiva->confirmar(frame_masivo);
    if (!vivo)
        return;
    confirm_result = respuesta;
    if (confirm_result.value_or(false))
        _preparar_y_ejecutar_descarga_masiva();
}

void VisorDeArtes::_preparar_y_ejecutar_descarga_masiva()
{
    // The folder question waits for the user, and the viewer may be gone by the answer.
    const QPointer<VisorDeArtes> vivo(this);
    if (!app_instance->preparar_carpeta_de_guardado(ventana) || !vivo)
        return;
    _ejecutar_proceso_descarga_masiva();
}

void VisorDeArtes::_ejecutar_proceso_descarga_masiva()
{
    QStringList categorias;
    for (ArtFrame* slot : std::as_const(art_frames)) {
        if (slot->seleccionado_para_descarga.get())
            categorias.append(slot->categoria);
    }
    descarga_masiva->ejecutar(lista_completa_juegos, categorias);
}

ArtesClasificadas VisorDeArtes::_encontrar_artes_online_sync(const QString& codigo)
{
    return encontrar_artes_online_sync(*contexto.settings, codigo);
}

} // namespace velmora
