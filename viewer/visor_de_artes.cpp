#include "viewer/visor_de_artes.h"

#include "shell/app.h"
#include "shell/shell_rules.h"

#include <QFrame>
#include <QLayout>
#include <QVBoxLayout>
#include <QVariant>

namespace velmora {

namespace {

constexpr char PROPIEDAD_VISOR[] = "velmora_visor";

// Child of the viewer's window that destroys the viewer with it.
class DuenoVisor final : public QObject
{
public:
    DuenoVisor(QWidget* ventana, VisorDeArtes* visor) : QObject(ventana), m_visor(visor) {}
    ~DuenoVisor() override { delete m_visor; }

private:
    VisorDeArtes* m_visor;
};

} // namespace

VisorDeArtes::VisorDeArtes(QWidget* parent_, const ArtesClasificadas& artes_,
                           const Juego& juego, const ListaJuegos& lista_completa, App& app)
    : parent(parent_), app_instance(&app), artes(artes_), juego_actual_info(juego),
      lista_completa_juegos(lista_completa), codigo_juego(juego.codigo)
{
    // The very record given, which the caller takes from this list; an equal record earlier in
    // the list is the same game for every purpose here.
    const qsizetype indice = lista_completa_juegos.indexOf(juego);
    indice_actual_juego = indice < 0 ? 0 : int(indice);

    auto* v = new QWidget(parent_, Qt::Window);
    v->setAttribute(Qt::WA_DeleteOnClose);
    v->setWindowModality(Qt::ApplicationModal);
    v->setWindowTitle(app.title_prefix +
                      texto_literal_de_titulo(QStringLiteral("Artes para: %1").arg(juego.nombre)));
    app.aplicar_icono(v);
    v->setProperty(PROPIEDAD_VISOR, QVariant::fromValue<void*>(this));
    new DuenoVisor(v, this);
    ventana = v;

    auto* exterior = new QVBoxLayout(v);
    // Not resizable: the window takes the size its content asks for.
    exterior->setSizeConstraint(QLayout::SetFixedSize);
    exterior->setContentsMargins(0, 0, 0, 0);
    auto* marco = new QFrame(v);
    auto* disposicion = new QVBoxLayout(marco);
    disposicion->setContentsMargins(5, 5, 5, 5);
    exterior->addWidget(marco);
    contenido = marco;

    app.posicionar_ventanas(this);
    v->show();
}

VisorDeArtes::~VisorDeArtes() = default;

VisorDeArtes* VisorDeArtes::de_ventana(QWidget* v)
{
    if (!v)
        return nullptr;
    return static_cast<VisorDeArtes*>(v->property(PROPIEDAD_VISOR).value<void*>());
}

} // namespace velmora
