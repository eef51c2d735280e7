#include "shell/app.h"

#include "core/background_work.h"
#include "core/paths.h"
#include "shell/prompts.h"
#include "shell/shell_rules.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace velmora {

namespace {

// Order in which a row was inserted, kept on its first cell: equal texts sort by it.
constexpr int ROL_INSERCION = Qt::UserRole + 1;

// The bar's range stands for 0 to 100 % in hundredths, so that a fraction of a per cent still
// moves it.
constexpr int ESCALA_BARRA = 10000;

int columna_de(const QString& identificador)
{
    return identificador == COLUMNA_CODIGO ? 1 : 0;
}

} // namespace

QTreeWidget* App::tabla_actual() const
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

void App::empezar_listado(const std::function<void(std::shared_ptr<ColaApp>, quint64)>& trabajo)
{
    crear_ventana_progreso_indeterminada();
    // A new number per listing: the messages of an earlier listing still running are dropped.
    const quint64 generacion = ++m_generacion_cola;
    en_segundo_plano([trabajo, cola = queue, generacion] { trabajo(cola, generacion); });
    procesar_cola_juegos(generacion);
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
    procesar_cola_juegos(m_generacion_cola);
}

void App::procesar_cola_juegos(quint64 generacion)
{
    // A later listing (or scan) has its own chain: this one ends.
    if (generacion != m_generacion_cola)
        return;
    const std::optional<MensajeCola> mensaje = siguiente_mensaje_vigente();
    if (!mensaje) {
        QTimer::singleShot(100, m_contexto.get(),
                           [this, generacion] { procesar_cola_juegos(generacion); });
        return;
    }
    const std::optional<MensajeListado>& m = mensaje->listado;
    if (!m)
        return;

    if (m->tipo == QLatin1String("progreso")) {
        if (ventana_progreso && progreso_bar && progreso_label) {
            if (progreso_bar->maximum() == 0)
                progreso_bar->setRange(0, ESCALA_BARRA);
            const double porcentaje = m->total > 0 ? double(m->actual) / m->total * 100.0 : 0.0;
            progreso_bar->setValue(int(porcentaje * ESCALA_BARRA / 100.0));
            progreso_label->setText(QStringLiteral("(%1/%2) Leyendo: %3...")
                                        .arg(m->actual)
                                        .arg(m->total)
                                        .arg(m->nombre));
        }
        QTimer::singleShot(50, m_contexto.get(),
                           [this, generacion] { procesar_cola_juegos(generacion); });
        return;
    }

    if (ventana_progreso)
        ventana_progreso->close();

    if (m->tipo == QLatin1String("error")) {
        m_prompts.error(root, titulo_cajas(), m->msg);
        return;
    }

    juegos_cargados = m->data;
    const int total = int(juegos_cargados.size());
    QTreeWidget* tabla = tabla_actual();
    if (modo_libre) {
        if (label_titulo_libre)
            label_titulo_libre->setText(titulo_listado_carpeta(total));
    } else if (label_titulo && particion_seleccionada) {
        label_titulo->setText(titulo_listado_unidad(particion_seleccionada->mountpoint(), total));
    }
    if (tabla)
        rellenar_tabla(tabla);
    juego_seleccionado.reset();
    if (QPushButton* boton = boton_artes_actual())
        boton->setEnabled(false);
}

void App::rellenar_tabla(QTreeWidget* tabla)
{
    const QSignalBlocker bloqueo(tabla);
    tabla->clear();
    QList<QTreeWidgetItem*> filas;
    filas.reserve(juegos_cargados.size());
    for (int i = 0; i < juegos_cargados.size(); ++i) {
        const Juego& juego = juegos_cargados.at(i);
        auto* fila = new QTreeWidgetItem({juego.nombre, juego.codigo});
        fila->setData(0, ROL_INSERCION, i);
        fila->setTextAlignment(1, Qt::AlignCenter);
        filas.append(fila);
    }
    tabla->addTopLevelItems(filas);
}

void App::handle_header_click(const QString& col, QTreeWidget* tabla)
{
    const EstadoOrden nuevo = orden_tras_clic({sort_column, sort_reverse}, col);
    sort_column = nuevo.columna;
    sort_reverse = nuevo.descendente;
    sort_treeview_column(tabla, sort_column, sort_reverse);
}

void App::sort_treeview_column(QTreeWidget* tabla, const QString& col, bool reverse)
{
    if (!tabla)
        return;
    const int columna = columna_de(col);
    const int n = tabla->topLevelItemCount();

    // Rows in insertion order, so that equal texts keep it.
    QList<QTreeWidgetItem*> por_insercion(n);
    for (int i = 0; i < n; ++i)
        por_insercion[i] = tabla->topLevelItem(i);
    std::stable_sort(
        por_insercion.begin(), por_insercion.end(), [](QTreeWidgetItem* a, QTreeWidgetItem* b) {
            return a->data(0, ROL_INSERCION).toInt() < b->data(0, ROL_INSERCION).toInt();
        });
    QList<QString> textos;
    textos.reserve(n);
    for (QTreeWidgetItem* fila : std::as_const(por_insercion))
        textos.append(fila->text(columna));
    const QList<int> orden = orden_de_filas(textos, reverse);

    // Moving rows is no change of selection: keep it as it was, without telling anyone.
    QList<QTreeWidgetItem*> seleccionadas = tabla->selectedItems();
    QTreeWidgetItem* actual = tabla->currentItem();
    const QSignalBlocker bloqueo(tabla);
    const QSignalBlocker bloqueo_seleccion(tabla->selectionModel());
    while (tabla->topLevelItemCount() > 0)
        tabla->takeTopLevelItem(0);
    QList<QTreeWidgetItem*> ordenadas;
    ordenadas.reserve(n);
    for (int i : orden)
        ordenadas.append(por_insercion.at(i));
    tabla->addTopLevelItems(ordenadas);
    if (actual)
        tabla->setCurrentItem(actual, 0, QItemSelectionModel::NoUpdate);
    for (QTreeWidgetItem* fila : std::as_const(seleccionadas))
        fila->setSelected(true);
    tabla->viewport()->update();
}

void App::mostrar_menu_contextual(QTreeWidget* tabla, const QPoint& posicion)
{
    if (!tabla)
        return;
    // The row under the pointer's height, wherever across the row the click was.
    QTreeWidgetItem* fila = tabla->itemAt(QPoint(1, posicion.y()));
    if (!fila)
        return;
    tabla->setCurrentItem(fila, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    const QString nombre = fila->text(0);
    const QString codigo = fila->text(1);
    auto* menu = new QMenu(tabla);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("menu_contextual"));
    QObject::connect(
        menu->addAction(texto_literal_de_menu(QStringLiteral("Copiar Nombre: '%1'").arg(nombre))),
        &QAction::triggered, m_contexto.get(), [this, nombre] { copiar_al_portapapeles(nombre); });
    if (codigo != CODIGO_NO_ENCONTRADO) {
        QObject::connect(menu->addAction(texto_literal_de_menu(
                             QStringLiteral("Copiar Código: '%1'").arg(codigo))),
                         &QAction::triggered, m_contexto.get(),
                         [this, codigo] { copiar_al_portapapeles(codigo); });
    }
    menu->popup(tabla->viewport()->mapToGlobal(posicion));
}

void App::copiar_al_portapapeles(const QString& texto)
{
    QClipboard* portapapeles = QGuiApplication::clipboard();
    portapapeles->clear();
    portapapeles->setText(texto);
}

void App::on_juego_seleccionado()
{
    QTreeWidget* tabla = tabla_actual();
    QPushButton* boton = boton_artes_actual();
    if (!tabla)
        return;
    const QList<QTreeWidgetItem*> seleccionadas = tabla->selectedItems();
    if (seleccionadas.isEmpty())
        return;
    QTreeWidgetItem* primera = seleccionadas.first();
    for (QTreeWidgetItem* fila : seleccionadas) {
        if (tabla->indexOfTopLevelItem(fila) < tabla->indexOfTopLevelItem(primera))
            primera = fila;
    }
    const std::optional<int> indice =
        buscar_juego(juegos_cargados, primera->text(0), primera->text(1));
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
