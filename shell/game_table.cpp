#include "shell/game_table.h"

#include "shell/shell_rules.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalBlocker>

namespace velmora {

namespace {

// Position in the given list of the game a row stands for, kept on its first cell: equal texts
// sort by it, and the selection names the game by it.
constexpr int ROL_INDICE = Qt::UserRole + 1;

int columna_de(const QString& identificador)
{
    return identificador == COLUMNA_CODIGO ? 1 : 0;
}

// A right click below the last row must change nothing, but the view clears the selection on
// the right button's release over empty space (leaving the selected game and its button as
// they were). Its presses and releases there never reach the view; on a row they do, and the
// menu then makes that row the only selected one.
class ClicDerechoSinFila final : public QObject
{
public:
    explicit ClicDerechoSinFila(QTreeWidget* tabla) : QObject(tabla->viewport()), m_tabla(tabla) {}

    bool eventFilter(QObject* objeto, QEvent* evento) override
    {
        switch (evento->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            const auto* raton = static_cast<const QMouseEvent*>(evento);
            return raton->button() == Qt::RightButton &&
                   !m_tabla->itemAt(QPoint(1, raton->position().toPoint().y()));
        }
        default:
            return QObject::eventFilter(objeto, evento);
        }
    }

private:
    QTreeWidget* m_tabla;
};

} // namespace

TablaJuegos::TablaJuegos(QWidget* parent) : QTreeWidget(parent)
{
    setColumnCount(2);
    setHeaderLabels({QStringLiteral("Nombre del Juego"), QStringLiteral("Codigo De Juego")});
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSortingEnabled(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAccessibleName(QStringLiteral("Juegos"));
    setColumnWidth(0, 400);
    setColumnWidth(1, 180);
    header()->setSectionsClickable(true);
    header()->setSectionsMovable(false);
    header()->setDefaultAlignment(Qt::AlignCenter);
    setContextMenuPolicy(Qt::CustomContextMenu);
    viewport()->installEventFilter(new ClicDerechoSinFila(this));

    connect(header(), &QHeaderView::sectionClicked, this, [this](int seccion) {
        Q_EMIT encabezado_pulsado(seccion == 0 ? COLUMNA_NOMBRE : COLUMNA_CODIGO);
    });
    connect(this, &QTreeWidget::itemSelectionChanged, this, &TablaJuegos::seleccion_cambiada);
    connect(this, &QWidget::customContextMenuRequested, this,
            &TablaJuegos::mostrar_menu_contextual);
}

QFrame* TablaJuegos::crear_en_marco(QWidget* padre, QPointer<TablaJuegos>& tabla,
                                    QPointer<QScrollBar>& barra)
{
    auto* marco = new QFrame(padre);
    auto* fila = new QHBoxLayout(marco);
    fila->setContentsMargins(0, 0, 0, 0);
    fila->setSpacing(0);
    tabla = new TablaJuegos(marco);
    // The scroll bar is the table's own, kept always on its right as a separate field.
    barra = new QScrollBar(Qt::Vertical, marco);
    tabla->setVerticalScrollBar(barra);
    tabla->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    fila->addWidget(tabla, 1);
    return marco;
}

void TablaJuegos::rellenar(const ListaJuegos& juegos)
{
    const QSignalBlocker bloqueo(this);
    clear();
    QList<QTreeWidgetItem*> filas;
    filas.reserve(juegos.size());
    for (int i = 0; i < juegos.size(); ++i) {
        const Juego& juego = juegos.at(i);
        auto* fila = new QTreeWidgetItem({juego.nombre, juego.codigo});
        fila->setData(0, ROL_INDICE, i);
        fila->setTextAlignment(1, Qt::AlignCenter);
        filas.append(fila);
    }
    addTopLevelItems(filas);
}

void TablaJuegos::ordenar(const QString& col, bool descendente)
{
    const int columna = columna_de(col);
    const int n = topLevelItemCount();

    // Rows in the order they were given, so that equal texts keep it.
    QList<QTreeWidgetItem*> por_insercion(n);
    for (int i = 0; i < n; ++i)
        por_insercion[i] = topLevelItem(i);
    std::stable_sort(por_insercion.begin(), por_insercion.end(),
                     [](QTreeWidgetItem* a, QTreeWidgetItem* b) {
                         return a->data(0, ROL_INDICE).toInt() < b->data(0, ROL_INDICE).toInt();
                     });
    QList<QString> textos;
    textos.reserve(n);
    for (QTreeWidgetItem* fila : std::as_const(por_insercion))
        textos.append(fila->text(columna));
    const QList<int> orden = orden_de_filas(textos, descendente);

    // Moving rows is no change of selection: keep it as it was, without telling anyone.
    QList<QTreeWidgetItem*> seleccionadas = selectedItems();
    QTreeWidgetItem* actual = currentItem();
    const QSignalBlocker bloqueo(this);
    const QSignalBlocker bloqueo_seleccion(selectionModel());
    while (topLevelItemCount() > 0)
        takeTopLevelItem(0);
    QList<QTreeWidgetItem*> ordenadas;
    ordenadas.reserve(n);
    for (int i : orden)
        ordenadas.append(por_insercion.at(i));
    addTopLevelItems(ordenadas);
    if (actual)
        setCurrentItem(actual, 0, QItemSelectionModel::NoUpdate);
    for (QTreeWidgetItem* fila : std::as_const(seleccionadas))
        fila->setSelected(true);
    viewport()->update();
}

void TablaJuegos::mostrar_menu_contextual(const QPoint& posicion)
{
    // The row under the pointer's height, wherever across the row the click was.
    QTreeWidgetItem* fila = itemAt(QPoint(1, posicion.y()));
    if (!fila)
        return;
    setCurrentItem(fila, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    const QString nombre = fila->text(0);
    const QString codigo = fila->text(1);
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("menu_contextual"));
    connect(
        menu->addAction(texto_literal_de_menu(QStringLiteral("Copiar Nombre: '%1'").arg(nombre))),
        &QAction::triggered, this, [nombre] { copiar_al_portapapeles(nombre); });
    if (codigo != CODIGO_NO_ENCONTRADO) {
        connect(menu->addAction(
                    texto_literal_de_menu(QStringLiteral("Copiar Código: '%1'").arg(codigo))),
                &QAction::triggered, this, [codigo] { copiar_al_portapapeles(codigo); });
    }
    menu->popup(viewport()->mapToGlobal(posicion));
}

std::optional<int> TablaJuegos::indice_elegido() const
{
    const QList<QTreeWidgetItem*> seleccionadas = selectedItems();
    if (seleccionadas.isEmpty())
        return std::nullopt;
    QTreeWidgetItem* primera = seleccionadas.first();
    for (QTreeWidgetItem* fila : seleccionadas) {
        if (indexOfTopLevelItem(fila) < indexOfTopLevelItem(primera))
            primera = fila;
    }
    return primera->data(0, ROL_INDICE).toInt();
}

void copiar_al_portapapeles(const QString& texto)
{
    QClipboard* portapapeles = QGuiApplication::clipboard();
    portapapeles->clear();
    portapapeles->setText(texto);
}

} // namespace velmora
