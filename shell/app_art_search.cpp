#include "shell/app.h"

#include "core/game_code.h"
#include "shell/shell_rules.h"
#include "viewer/prompts.h"
#include "viewer/visor_de_artes.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace velmora {

void App::abrir_ventana_artes(bool manual_search, std::optional<int> index)
{
    // A search from the game table starts a new art session, even one that stops below.
    if (!index && !manual_search)
        hdl_session_folder.clear();

    if (active_visor_artes)
        active_visor_artes->close();

    Juego juego;
    ListaJuegos lista;
    if (manual_search) {
        const QString codigo =
            formatear_codigo_juego(entry_codigo_manual ? entry_codigo_manual->text() : QString());
        if (codigo.isEmpty()) {
            m_prompts.advertencia(root, titulo_cajas(),
                                  QStringLiteral("Por favor, ingrese un código de juego."));
            return;
        }
        juego = Juego{codigo, codigo, std::nullopt};
        lista = {juego};
    } else if (index) {
        if (*index < 0 || *index >= juegos_cargados.size())
            return;
        juego = juegos_cargados.at(*index);
        lista = juegos_cargados;
    } else {
        if (!juego_seleccionado) {
            m_prompts.advertencia(root, titulo_cajas(),
                                  QStringLiteral("Por favor, seleccione un juego de la lista."));
            return;
        }
        juego = *juego_seleccionado;
        lista = juegos_cargados;
    }
    const QString codigo = juego.codigo;

    // Only one search window at a time, whoever asks for a new search while one shows.
    if (ventana_busqueda)
        ventana_busqueda->close();
    QWidget* ventana = nueva_ventana(root, title_prefix + QStringLiteral("Buscando"), true);
    auto* disposicion = new QVBoxLayout(ventana);
    disposicion->setContentsMargins(20, 20, 20, 20);
    auto* texto =
        new QLabel(QStringLiteral("Buscando artes para\n%1\nen la web...").arg(codigo), ventana);
    texto->setTextFormat(Qt::PlainText);
    texto->setAlignment(Qt::AlignCenter);
    disposicion->addWidget(texto);
    _centrar_ventana(ventana, 250, 100);
    ventana->show();
    ventana_busqueda = ventana;

    // Set before the search starts: its answer is read with it.
    pending_search_data = BusquedaPendiente{juego, lista, manual_search};
    artes_queue = m_busqueda->empezar(codigo);
}

void App::abrir_juego(int indice)
{
    abrir_ventana_artes(false, indice);
}

void App::procesar_cola_artes()
{
    m_busqueda->procesar_cola();
}

void App::al_responder_busqueda(const ResultadoCatalogo& respuesta)
{
    if (ventana_busqueda)
        ventana_busqueda->close();

    const BusquedaPendiente pendiente = pending_search_data.value_or(BusquedaPendiente{});
    // A catalogue that could not be asked says nothing about the game's art: the user is told
    // what failed, not that there is no art.
    if (!respuesta) {
        m_prompts.error(root, titulo_cajas(),
                        QStringLiteral("No se pudo consultar el catálogo de artes para el código "
                                       "'%1'.\n\nDetalle: %2")
                            .arg(pendiente.juego.codigo, respuesta.error().motivo));
        return;
    }
    const ArtesClasificadas& artes = *respuesta;
    if (!hay_artes(artes)) {
        m_prompts.informacion(
            root, titulo_cajas(),
            QStringLiteral("No se encontraron artes en la web para el código '%1'.")
                .arg(pendiente.juego.codigo));
        return;
    }

    cache_imagenes->clear();
    auto* visor = new VisorDeArtes(root, artes, pendiente.juego, pendiente.lista_completa, *this);
    active_visor_artes = visor->ventana.data();

    if (modo_libre && pendiente.manual && entry_codigo_manual)
        entry_codigo_manual->clear();
}

} // namespace velmora
