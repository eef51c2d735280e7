#include "shell/app.h"

#include "core/diagnostics.h"
#include "shell/main_window.h"
#include "shell/shell_rules.h"
#include "shell/window_maker.h"
#include "viewer/prompts.h"
#include "viewer/visor_de_artes.h"

#include <QApplication>

namespace velmora {

App::App(QWidget* root_, std::shared_ptr<Platform> platform, Prompts& prompts,
         std::shared_ptr<const Settings> settings)
    : root(root_), queue(std::make_shared<ColaApp>()),
      cache_imagenes(std::make_shared<CacheImagenes>()), sort_column(COLUMNA_NOMBRE),
      title_prefix(TITLE_PREFIX), m_platform(std::move(platform)), m_prompts(prompts),
      m_settings(std::move(settings)), m_contexto(std::make_unique<QObject>())
{
    ruta_icono = resource_path(*m_settings, QStringLiteral("icono.ico"));
    m_ventanas = std::make_unique<FabricaVentanas>(ruta_icono);

    m_listado = new ControlListado(queue, m_corridas_cola, m_contexto.get());
    QObject::connect(m_listado, &ControlListado::progreso, m_contexto.get(),
                     [this](const MensajeListado& m) { al_progresar_listado(m); });
    QObject::connect(m_listado, &ControlListado::terminado, m_contexto.get(),
                     [this](const MensajeListado& m) { al_terminar_listado(m); });
    m_busqueda = new ControlBusqueda(m_settings, m_contexto.get());
    QObject::connect(
        m_busqueda, &ControlBusqueda::respondida, m_contexto.get(),
        [this](const ResultadoCatalogo& respuesta) { al_responder_busqueda(respuesta); });

    if (!aplicar_icono(root))
        imprimir_diagnostico(
            QStringLiteral("Error: 'icono.ico' no es un archivo de icono válido."));

    if (auto* principal = qobject_cast<VentanaPrincipal*>(root.data()))
        principal->set_al_cerrar([this] { on_closing(); });

    main_logo_img = yt_icon_img = fb_icon_img = web_icon_img = QPixmap();

    _centrar_ventana(root, 500, 350);
    construir_ui_seleccion();
    root->show();
}

App::~App()
{
    if (auto* principal = qobject_cast<VentanaPrincipal*>(root.data()))
        principal->set_al_cerrar(nullptr);
}

void App::on_closing()
{
    m_platform->end_process(0);
}

bool App::aplicar_icono(QWidget* ventana) const
{
    return m_ventanas->aplicar_icono(ventana);
}

QWidget* App::nueva_ventana(QWidget* propietario, const QString& titulo, bool modal)
{
    return m_ventanas->nueva_ventana(propietario, titulo, modal);
}

void App::preparar_ventana(QWidget* ventana, const QString& titulo, bool modal)
{
    m_ventanas->preparar_ventana(ventana, titulo, modal);
}

QWidget* App::propietario_cajas() const
{
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return root;
}

void App::_centrar_ventana(QWidget* ventana, int width, int height)
{
    FabricaVentanas::centrar(ventana, width, height);
}

void App::posicionar_ventanas(VisorDeArtes* visor)
{
    if (visor)
        posicionar_ventanas(visor->ventana.data());
}

void App::posicionar_ventanas(QWidget* ventana)
{
    // A window that is already gone is simply not moved.
    FabricaVentanas::posicionar(root, ventana);
}

VisorDeArtes* App::visor_activo() const
{
    // The viewer is a child of its window.
    if (!active_visor_artes)
        return nullptr;
    return active_visor_artes->findChild<VisorDeArtes*>(QString(), Qt::FindDirectChildrenOnly);
}

ContextoVisor App::contexto_visor() const
{
    return {modo_app, title_prefix, m_settings, cache_imagenes};
}

} // namespace velmora
