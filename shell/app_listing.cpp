#include "shell/app.h"

#include "core/paths.h"
#include "shell/game_table.h"
#include "shell/shell_rules.h"
#include "viewer/prompts.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace velmora {

namespace {

// The bar's range stands for 0 to 100 % in hundredths, so that a fraction of a per cent still
// moves it.
constexpr int ESCALA_BARRA = 10000;

} // namespace

TablaJuegos* App::tabla_actual() const
{
    return modo_libre ? tree_libre.data() : tree.data();
}

QPushButton* App::boton_artes_actual() const
{
    return modo_libre ? boton_artes_libre.data() : boton_artes.data();
}

void App::refrescar_lista_juegos()
{
    if (!particion_seleccionada)
        return;
    const Partition unidad = *particion_seleccionada;
    if (tree)
        tree->clear();
    if (label_titulo)
        label_titulo->setText(QStringLiteral("Leyendo juegos de %1...").arg(unidad.mountpoint()));
    juegos_cargados.clear();
    if (boton_artes)
        boton_artes->setEnabled(false);

    if (unidad.es_hdd_ps2()) {
        empezar_listado([settings = m_settings, dispositivo = unidad.device()](
                            std::shared_ptr<ColaApp> cola, quint64 generacion) {
            trabajo_listar_juegos_hdl(settings, dispositivo, std::move(cola), generacion);
        });
    } else {
        empezar_listado([carpeta = unir_ruta(unidad.mountpoint(), QStringLiteral("DVD"))](
                            std::shared_ptr<ColaApp> cola, quint64 generacion) {
            trabajo_listar_juegos_fs(carpeta, std::move(cola), generacion);
        });
    }
}

void App::refrescar_lista_juegos_libre(const QString& ruta_carpeta)
{
    if (tree_libre)
        tree_libre->clear();
    if (label_titulo_libre) {
        // A root (E:\ as much as /) has no last component: the title names nothing, not "E:".
        const QString nombre =
            QDir(ruta_carpeta).isRoot() ? QString() : ultimo_componente(ruta_carpeta);
        label_titulo_libre->setText(QStringLiteral("Leyendo juegos de %1...").arg(nombre));
    }
    juegos_cargados.clear();
    if (boton_artes_libre)
        boton_artes_libre->setEnabled(false);

    const QString dvd = unir_ruta(ruta_carpeta, QStringLiteral("DVD"));
    const QString carpeta = QFileInfo(dvd).isDir() ? dvd : ruta_carpeta;
    empezar_listado([carpeta](std::shared_ptr<ColaApp> cola, quint64 generacion) {
        trabajo_listar_juegos_fs(carpeta, std::move(cola), generacion);
    });
}

void App::empezar_listado(ControlListado::Trabajo trabajo)
{
    crear_ventana_progreso_indeterminada();
    m_listado->empezar(std::move(trabajo));
}

void App::trabajo_listar_juegos_hdl(std::shared_ptr<const Settings> settings, QString dispositivo,
                                    std::shared_ptr<ColaApp> cola, quint64 generacion)
{
    velmora::trabajo_listar_juegos_hdl(*settings, dispositivo, [&](MensajeListado m) {
        cola->put(MensajeCola{generacion, std::nullopt, std::move(m)});
    });
}

void App::trabajo_listar_juegos_fs(QString carpeta, std::shared_ptr<ColaApp> cola,
                                   quint64 generacion)
{
    velmora::trabajo_listar_juegos_fs(carpeta, [&](MensajeListado m) {
        cola->put(MensajeCola{generacion, std::nullopt, std::move(m)});
    });
}

void App::crear_ventana_progreso_indeterminada()
{
    QWidget* ventana = nueva_ventana(root, title_prefix + QStringLiteral("Procesando"), true);

    auto* columna = new QVBoxLayout(ventana);
    columna->setContentsMargins(0, 0, 0, 0);
    columna->setSpacing(0);
    auto* etiqueta = new QLabel(QStringLiteral("Leyendo lista de juegos..."), ventana);
    etiqueta->setTextFormat(Qt::PlainText);
    etiqueta->setFont(fuente_segoe(9));
    etiqueta->setAlignment(Qt::AlignCenter);
    etiqueta->setContentsMargins(10, 10, 10, 5);
    columna->addWidget(etiqueta);

    // A range of 0 to 0 is Qt's indeterminate bar; its animation starts with it.
    auto* barra = new QProgressBar(ventana);
    barra->setRange(0, 0);
    barra->setTextVisible(false);
    barra->setFixedWidth(400);
    barra->setAccessibleName(QStringLiteral("Progreso"));
    auto* fila = new QHBoxLayout();
    fila->setContentsMargins(10, 10, 10, 10);
    fila->addWidget(barra);
    columna->addLayout(fila);

    ventana_progreso = ventana;
    progreso_label = etiqueta;
    progreso_bar = barra;
    _centrar_ventana(ventana, 420, 90);
    ventana->show();
}

void App::procesar_cola_juegos()
{
    m_listado->procesar_cola();
}

void App::al_progresar_listado(const MensajeListado& m)
{
    if (!ventana_progreso || !progreso_bar || !progreso_label)
        return;
    if (progreso_bar->maximum() == 0)
        progreso_bar->setRange(0, ESCALA_BARRA);
    const double porcentaje = m.total > 0 ? double(m.actual) / m.total * 100.0 : 0.0;
    progreso_bar->setValue(int(porcentaje * ESCALA_BARRA / 100.0));
    progreso_label->setText(
        QStringLiteral("(%1/%2) Leyendo: %3...").arg(m.actual).arg(m.total).arg(m.nombre));
}

void App::al_terminar_listado(const MensajeListado& m)
{
    if (ventana_progreso)
        ventana_progreso->close();

    if (m.tipo == QLatin1String("error")) {
        m_prompts.error(root, titulo_cajas(), m.msg);
        return;
    }

    juegos_cargados = m.data;
    const int total = int(juegos_cargados.size());
    if (modo_libre) {
        if (label_titulo_libre)
            label_titulo_libre->setText(titulo_listado_carpeta(total));
    } else if (label_titulo && particion_seleccionada) {
        label_titulo->setText(titulo_listado_unidad(particion_seleccionada->mountpoint(), total));
    }
    if (TablaJuegos* tabla = tabla_actual())
        tabla->rellenar(juegos_cargados);
    juego_seleccionado.reset();
    if (QPushButton* boton = boton_artes_actual())
        boton->setEnabled(false);
}

void App::handle_header_click(const QString& col, TablaJuegos* tabla)
{
    const EstadoOrden nuevo = orden_tras_clic({sort_column, sort_reverse}, col);
    sort_column = nuevo.columna;
    sort_reverse = nuevo.descendente;
    sort_treeview_column(tabla, sort_column, sort_reverse);
}

void App::sort_treeview_column(TablaJuegos* tabla, const QString& col, bool reverse)
{
    if (tabla)
        tabla->ordenar(col, reverse);
}

void App::mostrar_menu_contextual(TablaJuegos* tabla, const QPoint& posicion)
{
    if (tabla)
        tabla->mostrar_menu_contextual(posicion);
}

void App::copiar_al_portapapeles(const QString& texto)
{
    velmora::copiar_al_portapapeles(texto);
}

void App::on_juego_seleccionado()
{
    TablaJuegos* tabla = tabla_actual();
    if (!tabla)
        return;
    const std::optional<int> fila = tabla->indice_elegido();
    if (!fila)
        return;
    QPushButton* boton = boton_artes_actual();
    // The game is the first record with the row's name and code: records that differ only in
    // their image file count as one game.
    std::optional<int> indice;
    if (*fila >= 0 && *fila < juegos_cargados.size()) {
        const Juego& juego = juegos_cargados.at(*fila);
        indice = buscar_juego(juegos_cargados, juego.nombre, juego.codigo);
    }
    if (indice) {
        juego_seleccionado = juegos_cargados.at(*indice);
        if (boton)
            boton->setEnabled(juego_seleccionado->codigo != CODIGO_NO_ENCONTRADO);
    } else {
        juego_seleccionado.reset();
        if (boton)
            boton->setEnabled(false);
    }
}

} // namespace velmora
