#pragma once

#include "core/juego.h"
#include "core/resultado.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "shell/app_queue.h"
#include "shell/game_table.h"
#include "shell/listing_control.h"
#include "shell/search_control.h"
#include "viewer/thumbnail_cache.h"
#include "viewer/viewer_host.h"
#include "viewer/widget_helpers.h"

#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QString>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class FabricaVentanas;
class Prompts;
class VisorDeArtes;
enum class FaltaCarpeta;

// The search waiting for its catalogue answer.
struct BusquedaPendiente
{
    Juego juego;
    ListaJuegos lista_completa;
    bool manual = false;
};

// The application: all state for the life of the process, the main window's screens and the
// flows between them. Not copyable; one per process. Everything runs on the UI thread except
// the worker bodies, which touch no field of it. The viewer sees it only as `AnfitrionVisor`.
class App final : public AnfitrionVisor
{
public:
    App(QWidget* root, std::shared_ptr<Platform> platform, Prompts& prompts,
        std::shared_ptr<const Settings> settings);
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // --- start-up and windows (app_startup.cpp) ------------------------------------------
    void on_closing();
    void _centrar_ventana(QWidget* ventana, int width, int height);

    // --- mode selector and drive scan (app_selector.cpp) ---------------------------------
    void construir_ui_seleccion();
    void iniciar_app_principal(const QString& modo);
    // Worker body: scans, has the UI thread close the loading window, posts the result.
    static void trabajo_de_carga(std::shared_ptr<const Settings> settings,
                                 std::shared_ptr<Platform> platform, std::shared_ptr<ColaApp> cola,
                                 quint64 generacion, QPointer<QWidget> ventana_carga);
    void procesar_cola();

    // --- screens (app_screens.cpp) -------------------------------------------------------
    void on_unidad_seleccionada();
    void _cambiar_modo();
    void construir_ui_modo_unidad();
    void construir_ui_modo_libre();
    bool _validate_length(const QString& P) const;
    void seleccionar_carpeta_libre();

    // --- listing and table (app_listing.cpp) ---------------------------------------------
    void refrescar_lista_juegos_libre(const QString& ruta_carpeta);
    void refrescar_lista_juegos();
    // Worker bodies: post their messages on `cola` tagged with `generacion`.
    static void trabajo_listar_juegos_hdl(std::shared_ptr<const Settings> settings,
                                          QString dispositivo, std::shared_ptr<ColaApp> cola,
                                          quint64 generacion);
    static void trabajo_listar_juegos_fs(QString carpeta, std::shared_ptr<ColaApp> cola,
                                         quint64 generacion);
    void crear_ventana_progreso_indeterminada();
    void procesar_cola_juegos();
    void sort_treeview_column(TablaJuegos* tree, const QString& col, bool reverse);
    void handle_header_click(const QString& col, TablaJuegos* tree);
    // `posicion` is in the coordinates of the table's viewport.
    void mostrar_menu_contextual(TablaJuegos* tree, const QPoint& posicion);
    void copiar_al_portapapeles(const QString& texto);
    void on_juego_seleccionado();

    // --- art search (app_art_search.cpp) -------------------------------------------------
    void abrir_ventana_artes(bool manual_search = false, std::optional<int> index = std::nullopt);
    void procesar_cola_artes();

    void posicionar_ventanas(VisorDeArtes* visor);
    void posicionar_ventanas(QWidget* ventana) override;

    // --- saving (app_save.cpp) -----------------------------------------------------------
    bool realizar_descarga(const QString& url_origen, const QString& codigo_juego,
                           const std::function<bool()>& cancelada = {}) override;
    bool preparar_carpeta_de_guardado(QWidget* owner) override;

    // --- helpers for every window --------------------------------------------------------
    // Sets icono.ico as the window's icon when the file exists and is a usable icon; returns
    // false when it exists but is not.
    bool aplicar_icono(QWidget* ventana) const;
    QWidget* nueva_ventana(QWidget* propietario, const QString& titulo, bool modal) override;
    void preparar_ventana(QWidget* ventana, const QString& titulo, bool modal) override;
    // The window that a box about the current action belongs to.
    QWidget* propietario_cajas() const;

    Platform& platform() { return *m_platform; }
    Prompts& prompts() override { return m_prompts; }
    const Settings& settings() const { return *m_settings; }
    // For workers, which may outlive the windows that start them.
    std::shared_ptr<const Settings> settings_compartidos() const { return m_settings; }

    // --- the viewer's view of the application ---------------------------------------------
    ContextoVisor contexto_visor() const override;
    // A move between games in the viewer: the search for the game at `indice` of the list.
    void abrir_juego(int indice) override;
    // The viewer that is open, if any.
    VisorDeArtes* visor_activo() const;

    // --- state ---------------------------------------------------------------------------
    QPointer<QWidget> root;
    QString modo_app;
    bool modo_libre = false;
    QString ruta_descarga_libre;
    ListaJuegos juegos_cargados;
    std::optional<Juego> juego_seleccionado;
    QList<Partition> unidades_detectadas;
    std::optional<Partition> particion_seleccionada;
    std::shared_ptr<ColaApp> queue;
    QPointer<QFrame> frame_selector;
    // Shared with the thumbnail workers, which may look up and insert from several threads.
    std::shared_ptr<CacheImagenes> cache_imagenes;
    QPointer<QWidget> active_visor_artes;
    QString hdl_session_folder;
    QString sort_column;
    bool sort_reverse = false;
    QString title_prefix;
    QString ruta_icono;
    QPixmap main_logo_img, yt_icon_img, fb_icon_img, web_icon_img;

    QPointer<QWidget> ventana_carga;

    QPointer<QFrame> frame_modo_unidad;
    QPointer<QComboBox> combo_unidades;
    QPointer<QLabel> label_titulo;
    QPointer<QFrame> tree_frame;
    QPointer<TablaJuegos> tree;
    QPointer<QScrollBar> scrollbar;
    QPointer<QPushButton> boton_artes;

    QPointer<QFrame> frame_modo_libre;
    QPointer<QLabel> label_ruta_seleccionada;
    QPointer<QLabel> label_titulo_libre;
    QPointer<QFrame> tree_frame_libre;
    QPointer<TablaJuegos> tree_libre;
    QPointer<QScrollBar> scrollbar_libre;
    QPointer<QPushButton> boton_artes_libre;
    QPointer<QLineEdit> entry_codigo_manual;
    QPointer<QPushButton> btn_buscar_manual;

    QPointer<QWidget> ventana_progreso;
    QPointer<QLabel> progreso_label;
    QPointer<QProgressBar> progreso_bar;

    QPointer<QWidget> ventana_busqueda;
    std::shared_ptr<ColaArtes> artes_queue;
    std::optional<BusquedaPendiente> pending_search_data;

private:
    // The folder the saves go to now, by the one rule (save_folder.h); may ask the user.
    Resultado<QString, FaltaCarpeta> carpeta_de_guardado_actual(QWidget* owner);
    void procesar_cola(quint64 corrida);
    void aplicar_escaneo(const ResultadoEscaneo& resultado);
    void empezar_listado(ControlListado::Trabajo trabajo);
    // The current listing's messages, handed over by its control.
    void al_progresar_listado(const MensajeListado& mensaje);
    void al_terminar_listado(const MensajeListado& mensaje);
    // The catalogue's answer to the current search, handed over by its control.
    void al_responder_busqueda(const ResultadoCatalogo& respuesta);
    TablaJuegos* tabla_actual() const;
    QPushButton* boton_artes_actual() const;
    QFrame* crear_tabla_juegos(QWidget* padre, QPointer<TablaJuegos>& tabla,
                               QPointer<QScrollBar>& barra);
    QPushButton* crear_boton_credito(const QString& texto, const QString& archivo, QPixmap& imagen,
                                     const QString& enlace);

    std::shared_ptr<Platform> m_platform;
    Prompts& m_prompts;
    std::shared_ptr<const Settings> m_settings;
    // Numbers of the scan's and the listings' runs on `queue`; outlives the parts.
    CorridasCola m_corridas_cola;
    // Number of the latest drive scan.
    quint64 m_corrida_escaneo = 0;
    // Context of every timer and queued call of this App, and parent of its parts: destroyed
    // with it, which cancels them.
    std::unique_ptr<QObject> m_contexto;
    // Makes and places the windows, with the icon that `ruta_icono` names.
    std::unique_ptr<FabricaVentanas> m_ventanas;
    // The parts that run the listings (on `queue`) and the art searches.
    ControlListado* m_listado = nullptr;
    ControlBusqueda* m_busqueda = nullptr;
};

} // namespace velmora
