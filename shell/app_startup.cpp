#include "shell/app.h"

#include "core/diagnostics.h"
#include "shell/main_window.h"
#include "shell/prompts.h"
#include "shell/shell_rules.h"
#include "viewer/visor_de_artes.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QLayout>
#include <QScreen>

namespace velmora {

QFont fuente_segoe(int puntos, bool negrita)
{
    QFont fuente(QStringLiteral("Segoe UI"), puntos);
    fuente.setBold(negrita);
    return fuente;
}

int ancho_en_caracteres(const QWidget* widget, int caracteres)
{
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * caracteres;
}

void en_hilo_de_la_interfaz(std::function<void()> tarea)
{
    if (QCoreApplication* aplicacion = QCoreApplication::instance())
        QMetaObject::invokeMethod(aplicacion, std::move(tarea), Qt::QueuedConnection);
}

App::App(QWidget* root_, std::shared_ptr<Platform> platform, Prompts& prompts,
         std::shared_ptr<const Settings> settings)
    : root(root_), queue(std::make_shared<ColaApp>()),
      cache_imagenes(std::make_shared<CacheImagenes>()), sort_column(COLUMNA_NOMBRE),
      title_prefix(TITLE_PREFIX), m_platform(std::move(platform)), m_prompts(prompts),
      m_settings(std::move(settings)), m_contexto(std::make_unique<QObject>())
{
    ruta_icono = resource_path(*m_settings, QStringLiteral("icono.ico"));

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
    if (!ventana || !QFileInfo::exists(ruta_icono))
        return true;
    // Decoded once, every size the file holds, so that each place the system draws the icon
    // picks its own and no later window decodes the file again.
    if (!m_icono) {
        QIcon icono;
        QImageReader lector(ruta_icono);
        QImage imagen;
        while (lector.read(&imagen)) {
            icono.addPixmap(QPixmap::fromImage(imagen));
            if (!lector.jumpToNextImage())
                break;
        }
        m_icono = icono;
    }
    if (m_icono->isNull())
        return false;
    ventana->setWindowIcon(*m_icono);
    return true;
}

QWidget* App::nueva_ventana(QWidget* propietario, const QString& titulo, bool modal) const
{
    auto* ventana = new QWidget(propietario, Qt::Window);
    preparar_ventana(ventana, titulo, modal);
    return ventana;
}

void App::preparar_ventana(QWidget* ventana, const QString& titulo, bool modal) const
{
    ventana->setAttribute(Qt::WA_DeleteOnClose);
    if (modal)
        ventana->setWindowModality(Qt::ApplicationModal);
    ventana->setWindowTitle(titulo);
    aplicar_icono(ventana);
}

QWidget* App::propietario_cajas() const
{
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return root;
}

void App::_centrar_ventana(QWidget* ventana, int width, int height)
{
    if (!ventana)
        return;
    if (QLayout* disposicion = ventana->layout())
        disposicion->activate();
    const QScreen* pantalla =
        ventana->screen() ? ventana->screen() : QGuiApplication::primaryScreen();
    const QSize tam = pantalla ? pantalla->geometry().size() : QSize();
    ventana->setFixedSize(width, height);
    ventana->move(posicion_centrada(tam.width(), tam.height(), width, height));
}

void App::posicionar_ventanas(VisorDeArtes* visor)
{
    if (visor)
        posicionar_ventanas(visor->ventana.data());
}

void App::posicionar_ventanas(QWidget* ventana)
{
    // A window that is already gone is simply not moved.
    if (!ventana || !root)
        return;
    if (QLayout* disposicion = root->layout())
        disposicion->activate();
    if (QLayout* disposicion = ventana->layout())
        disposicion->activate();
    const QScreen* pantalla = root->screen() ? root->screen() : QGuiApplication::primaryScreen();
    const QSize tam = pantalla ? pantalla->geometry().size() : QSize();
    const QSize pedido = ventana->sizeHint();
    ventana->move(
        posicion_centrada_en_pantalla(tam.width(), tam.height(), pedido.width(), pedido.height()));
}

VisorDeArtes* App::visor_activo() const
{
    return VisorDeArtes::de_ventana(active_visor_artes);
}

std::optional<QImage> App::CacheImagenes::buscar(const QString& url) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_imagenes.constFind(url);
    if (it == m_imagenes.cend())
        return std::nullopt;
    return *it;
}

void App::CacheImagenes::guardar(const QString& url, const QImage& imagen)
{
    std::lock_guard lock(m_mutex);
    m_imagenes.insert(url, imagen);
}

void App::CacheImagenes::clear()
{
    std::lock_guard lock(m_mutex);
    m_imagenes.clear();
}

bool App::CacheImagenes::empty() const
{
    std::lock_guard lock(m_mutex);
    return m_imagenes.isEmpty();
}

qsizetype App::CacheImagenes::size() const
{
    std::lock_guard lock(m_mutex);
    return m_imagenes.size();
}

} // namespace velmora
