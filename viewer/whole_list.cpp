// The whole-list download: the selected categories saved for every game of the viewer's list,
// after a confirmation, behind a progress window with "Cancelar", on the UI thread.
#include "art/catalogue_client.h"
#include "shell/app.h"
#include "shell/prompts.h"
#include "shell/shell_rules.h"
#include "viewer/art_frame.h"
#include "viewer/viewer_rules.h"
#include "viewer/visor_de_artes.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace velmora {

namespace {

// The progress window: its close box asks to cancel, like "Cancelar", and the window stays
// until the download loop has ended, since the loop still reports into it.
class VentanaProgresoMasiva final : public QWidget
{
public:
    VentanaProgresoMasiva(QWidget* parent, std::function<void()> al_cancelar)
        : QWidget(parent, Qt::Window), m_al_cancelar(std::move(al_cancelar))
    {}

    void cerrar_definitivamente()
    {
        m_terminada = true;
        close();
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (m_terminada) {
            QWidget::closeEvent(event);
            return;
        }
        event->ignore();
        m_al_cancelar();
    }

private:
    std::function<void()> m_al_cancelar;
    bool m_terminada = false;
};

} // namespace

void VisorDeArtes::_iniciar_descarga_masiva()
{
    if (m_descarga_masiva_en_curso || !ventana || !frame_masivo)
        return;
    confirm_result.reset();

    QWidget* confirmacion =
        app_instance->nueva_ventana(ventana, QStringLiteral("Descarga Masiva"), true);
    auto* columna = new QVBoxLayout(confirmacion);
    columna->setSizeConstraint(QLayout::SetFixedSize);
    columna->setContentsMargins(0, 0, 0, 0);
    columna->setSpacing(0);
    auto* pregunta = new QLabel(QStringLiteral("¿Está seguro que seleccionó las imágenes que desea "
                                               "descargar para TODA la lista?"),
                                confirmacion);
    pregunta->setWordWrap(true);
    pregunta->setAlignment(Qt::AlignCenter);
    pregunta->setFixedWidth(300);
    pregunta->setContentsMargins(0, 10, 0, 10);
    auto* fila_pregunta = new QHBoxLayout();
    fila_pregunta->setContentsMargins(15, 0, 15, 0);
    fila_pregunta->addWidget(pregunta);
    columna->addLayout(fila_pregunta);

    auto* botones = new QHBoxLayout();
    botones->setContentsMargins(0, 10, 0, 10);
    botones->setSpacing(0);
    auto* continuar = new QPushButton(QStringLiteral("Continuar"), confirmacion);
    auto* modificar = new QPushButton(QStringLiteral("Modificar"), confirmacion);
    botones->addStretch(1);
    botones->addSpacing(10);
    botones->addWidget(continuar);
    botones->addSpacing(20);
    botones->addWidget(modificar);
    botones->addSpacing(10);
    botones->addStretch(1);
    columna->addLayout(botones);
    QObject::connect(continuar, &QPushButton::clicked, confirmacion, [this, confirmacion] {
        confirm_result = true;
        confirmacion->close();
    });
    QObject::connect(modificar, &QPushButton::clicked, confirmacion, [this, confirmacion] {
        confirm_result = false;
        confirmacion->close();
    });

    // Centred over the "Toda La Lista" frame, its bottom edge 10 px above the frame.
    columna->activate();
    confirmacion->adjustSize();
    if (ventana->layout())
        ventana->layout()->activate();
    confirmacion->move(posicion_confirmacion(frame_masivo->mapToGlobal(QPoint(0, 0)),
                                             frame_masivo->width(), confirmacion->size()));
    ventana_confirmacion = confirmacion;
    confirmacion->show();

    // Wait for the answer while the interface goes on handling events.
    const QPointer<QWidget> vivo = ventana;
    QEventLoop espera;
    QObject::connect(confirmacion, &QObject::destroyed, &espera, &QEventLoop::quit);
    espera.exec();
    if (!vivo)
        return;

    if (confirm_result.value_or(false))
        _preparar_y_ejecutar_descarga_masiva();
}

void VisorDeArtes::_preparar_y_ejecutar_descarga_masiva()
{
    App& app = *app_instance;
    if (!app.modo_libre && app.particion_seleccionada && app.particion_seleccionada->es_hdd_ps2() &&
        (app.hdl_session_folder.isEmpty() || !QFileInfo(app.hdl_session_folder).isDir())) {
        const std::optional<QString> carpeta = app.prompts().elegir_carpeta(
            ventana,
            QStringLiteral("Selecciona una carpeta para guardar las artes de la sesión actual"));
        if (!carpeta)
            return;
        app.hdl_session_folder = *carpeta;
    }
    _ejecutar_proceso_descarga_masiva();
}

ArtesClasificadas VisorDeArtes::_encontrar_artes_online_sync(const QString& codigo)
{
    return encontrar_artes_online_sync(app_instance->settings(), codigo);
}

void VisorDeArtes::_ejecutar_proceso_descarga_masiva()
{
    m_descarga_masiva_en_curso = true;
    auto cancel_flag = std::make_shared<bool>(false);

    auto* progreso = new VentanaProgresoMasiva(ventana, [cancel_flag] { *cancel_flag = true; });
    app_instance->preparar_ventana(progreso, QStringLiteral("Procesando Descarga Masiva"), true);
    auto* columna = new QVBoxLayout(progreso);
    columna->setSizeConstraint(QLayout::SetFixedSize);
    columna->setContentsMargins(10, 10, 10, 0);
    columna->setSpacing(0);
    auto* estado = new QLabel(QStringLiteral("Iniciando..."), progreso);
    estado->setTextFormat(Qt::PlainText);
    estado->setWordWrap(true);
    estado->setFixedWidth(480);
    columna->addWidget(estado, 0, Qt::AlignHCenter);
    columna->addSpacing(5);
    auto* barra = new QProgressBar(progreso);
    barra->setFixedWidth(500);
    barra->setTextVisible(false);
    barra->setAccessibleName(QStringLiteral("Progreso de la descarga"));
    columna->addSpacing(5);
    columna->addWidget(barra);
    columna->addSpacing(5);
    auto* cancelar = new QPushButton(QStringLiteral("Cancelar"), progreso);
    QObject::connect(cancelar, &QPushButton::clicked, progreso,
                     [cancel_flag] { *cancel_flag = true; });
    columna->addSpacing(10);
    columna->addWidget(cancelar, 0, Qt::AlignHCenter);
    columna->addSpacing(10);
    ventana_progreso_masiva = progreso;
    progreso->show();
    app_instance->posicionar_ventanas(progreso);
    QCoreApplication::processEvents();

    // Everything below may outlive this viewer: pending events run in between, and they could
    // close its window. Only copies and guarded pointers are used from here on.
    App* app = app_instance;
    const QPointer<QWidget> vivo = ventana;
    const QPointer<QWidget> ventana_progreso = progreso;
    const QPointer<QLabel> etiqueta = estado;
    const QPointer<QProgressBar> bar = barra;
    const ListaJuegos juegos = lista_completa_juegos;
    QStringList categorias_seleccionadas;
    for (ArtFrame* slot : std::as_const(art_frames)) {
        if (slot->seleccionado_para_descarga.get())
            categorias_seleccionadas.append(slot->categoria);
    }
    const int n = int(juegos.size());
    if (bar)
        bar->setMaximum(n);
    int descargas_exitosas = 0;

    auto anunciar = [&](const QString& texto) {
        if (etiqueta)
            etiqueta->setText(texto);
        QCoreApplication::processEvents();
    };

    for (int i = 1; i <= n && vivo; ++i) {
        if (*cancel_flag)
            break;
        const Juego& juego = juegos.at(i - 1);
        if (bar)
            bar->setValue(i);
        anunciar(QStringLiteral("(%1/%2) Buscando artes para: %3").arg(i).arg(n).arg(juego.nombre));
        if (juego.codigo == CODIGO_NO_ENCONTRADO)
            continue;
        const ArtesClasificadas respuesta =
            encontrar_artes_online_sync(app->settings(), juego.codigo);
        for (const QString& categoria : std::as_const(categorias_seleccionadas)) {
            if (*cancel_flag || !vivo)
                break;
            const QStringList urls = respuesta.value(categoria);
            if (urls.isEmpty())
                continue;
            anunciar(QStringLiteral("(%1/%2) Descargando %3 para: %4")
                         .arg(i)
                         .arg(n)
                         .arg(categoria, juego.nombre));
            if (app->realizar_descarga(urls.first(), juego.codigo))
                ++descargas_exitosas;
        }
    }

    if (ventana_progreso)
        static_cast<VentanaProgresoMasiva*>(ventana_progreso.data())->cerrar_definitivamente();
    // A run whose viewer went away mid-way did not finish either.
    if (*cancel_flag || !vivo) {
        app->prompts().advertencia(
            vivo, QStringLiteral("Proceso Cancelado"),
            QStringLiteral("La descarga masiva fue cancelada por el usuario."));
    } else {
        app->prompts().informacion(vivo, QStringLiteral("Proceso Completado"),
                                   QStringLiteral("Descarga masiva finalizada.\n\nSe guardaron %1 "
                                                  "imágenes.")
                                       .arg(descargas_exitosas));
    }
    if (VisorDeArtes* visor = de_ventana(vivo))
        visor->m_descarga_masiva_en_curso = false;
}

} // namespace velmora
