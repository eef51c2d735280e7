#pragma once

#include "core/juego.h"

#include <QPointer>
#include <QTreeWidget>

#include <optional>

class QFrame;
class QScrollBar;

namespace velmora {

// The game table of a screen: its two columns, the sort, the context menu and the selection.
// It shows the games it is given, row i standing for game i of that list, and tells which
// game the user chose by that index, never by the row's texts. The application keeps the list
// and the sort state; the table only applies them.
class TablaJuegos final : public QTreeWidget
{
    Q_OBJECT

public:
    explicit TablaJuegos(QWidget* parent);

    // A table in a frame of its own, with its own scroll bar always on its right.
    static QFrame* crear_en_marco(QWidget* padre, QPointer<TablaJuegos>& tabla,
                                  QPointer<QScrollBar>& barra);

    // Shows `juegos` in their order.
    void rellenar(const ListaJuegos& juegos);

    // Orders the rows by the column with this identifier (shell_rules.h); equal texts keep the
    // order in which the rows were given. The selection stays as it was, silently.
    void ordenar(const QString& columna, bool descendente);

    // The menu of the row at the height of `posicion` (viewport coordinates), which becomes
    // the only selected row: copying its name, and its code when it has one.
    void mostrar_menu_contextual(const QPoint& posicion);

    // The index of the game of the first selected row as shown, or no value.
    std::optional<int> indice_elegido() const;

Q_SIGNALS:
    // A click on a column heading, with the column's identifier.
    void encabezado_pulsado(const QString& columna);
    // The selection changed.
    void seleccion_cambiada();
};

// Puts `texto` on the clipboard, replacing what was there.
void copiar_al_portapapeles(const QString& texto);

} // namespace velmora
