#include "viewer/whole_list.h"

#include "art/catalogue_client.h"
#include "viewer/prompts.h"
#include "viewer/viewer_host.h"
#include "viewer/viewer_rules.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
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

DescargaMasiva::DescargaMasiva(AnfitrionVisor& app, std::shared_ptr<const Settings> settings,
                               QWidget* ventana_visor, QObject* parent)
    : QObject(parent), m_app(app), m_settings(std::move(settings)), m_ventana_visor(ventana_visor)
{}

std::optional<bool> DescargaMasiva::confirmar(QWidget* marco)
{
    if (!m_ventana_visor || !marco)
        return std::nullopt;

    QWidget* confirmacion =
        m_app.nueva_ventana(m_ventana_visor, QStringLiteral("Descarga Masiva"), true);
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
    // The answer lives here, on the stack, which outlives the window and its buttons.
    std::optional<bool> respuesta;
    QObject::connect(continuar, &QPushButton::clicked, confirmacion, [&respuesta, confirmacion] {
        respuesta = true;
        confirmacion->close();
    });
    QObject::connect(modificar, &QPushButton::clicked, confirmacion, [&respuesta, confirmacion] {
        respuesta = false;
        confirmacion->close();
    });

    // Centred over the "Toda La Lista" frame, its bottom edge 10 px above the frame.
    columna->activate();
    confirmacion->adjustSize();
    if (m_ventana_visor->layout())
        m_ventana_visor->layout()->activate();
    confirmacion->move(posicion_confirmacion(marco->mapToGlobal(QPoint(0, 0)), marco->width(),
                                             confirmacion->size()));
    ventana_confirmacion = confirmacion;
    confirmacion->show();

    // Wait for the answer while the interface goes on handling events. The window goes with
    // the viewer's, so the wait always ends; this object may be gone by then.
    QEventLoop espera;
    QObject::connect(confirmacion, &QObject::destroyed, &espera, &QEventLoop::quit);
    espera.exec();
    return respuesta;
}

void DescargaMasiva::ejecutar(const ListaJuegos& juegos,
                              const QStringList& categorias_seleccionadas)
{
    if (m_en_curso || !m_ventana_visor)
        return;
    m_en_curso = true;
    auto cancel_flag = std::make_shared<bool>(false);

    auto* progreso =
        new VentanaProgresoMasiva(m_ventana_visor, [cancel_flag] { *cancel_flag = true; });
    m_app.preparar_ventana(progreso, QStringLiteral("Procesando Descarga Masiva"), true);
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
    ventana_progreso = progreso;
    progreso->show();
    m_app.posicionar_ventanas(progreso);

    // Everything below may outlive this object and its viewer: pending events run in between,
    // and they could close the viewer's window. Only copies and guarded pointers are used from
    // here on.
    AnfitrionVisor* app = &m_app;
    const std::shared_ptr<const Settings> settings = m_settings;
    const QPointer<DescargaMasiva> yo(this);
    const QPointer<QWidget> vivo = m_ventana_visor;
    const QPointer<QWidget> progreso_vivo = progreso;
    const QPointer<QLabel> etiqueta = estado;
    const QPointer<QProgressBar> bar = barra;
    QCoreApplication::processEvents();

    const int n = int(juegos.size());
    if (bar)
        bar->setMaximum(n);
    int descargas_exitosas = 0;
    // Games whose catalogue could not be asked: the summary says so, or an outage would read as
    // a list without art.
    int consultas_fallidas = 0;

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
        const ResultadoCatalogo consulta = consultar_catalogo_sync(*settings, juego.codigo);
        if (!consulta)
            ++consultas_fallidas;
        // What was sorted before a failure is still fetched.
        const ArtesClasificadas& respuesta = consulta ? *consulta : consulta.error().artes;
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
            // "Cancelar" is taken during the save too, and ends its download at once.
            if (app->realizar_descarga(urls.first(), juego.codigo,
                                       [cancel_flag] { return *cancel_flag; }))
                ++descargas_exitosas;
        }
    }

    if (progreso_vivo)
        static_cast<VentanaProgresoMasiva*>(progreso_vivo.data())->cerrar_definitivamente();
    // A run whose viewer went away mid-way did not finish either.
    if (*cancel_flag || !vivo) {
        app->prompts().advertencia(
            vivo, QStringLiteral("Proceso Cancelado"),
            QStringLiteral("La descarga masiva fue cancelada por el usuario."));
    } else {
        QString resumen = QStringLiteral("Descarga masiva finalizada.\n\nSe guardaron %1 imágenes.")
                              .arg(descargas_exitosas);
        if (consultas_fallidas > 0) {
            resumen += consultas_fallidas == 1
                           ? QStringLiteral("\n\nNo se pudo consultar el catálogo para 1 juego.")
                           : QStringLiteral("\n\nNo se pudo consultar el catálogo para %1 juegos.")
                                 .arg(consultas_fallidas);
        }
        app->prompts().informacion(vivo, QStringLiteral("Proceso Completado"), resumen);
    }
    if (yo)
        yo->m_en_curso = false;
}

} // namespace velmora
