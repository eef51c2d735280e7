#pragma once

#include "core/juego.h"
#include "viewer/viewer_rules.h"

#include <QList>
#include <QPoint>
#include <QString>

#include <optional>

// Rules of the main window that need no widget; the widgets only apply them.
namespace velmora {

// In front of every window title; ends in one blank.
inline const QString TITLE_PREFIX = QStringLiteral("Velmora For PS2 2.1 (32 Bits) - ");

// Title of the program's message boxes: the prefix without its trailing blank.
QString titulo_cajas();

// Identifiers of the game table's two columns.
inline const QString COLUMNA_NOMBRE = QStringLiteral("Nombre");
inline const QString COLUMNA_CODIGO = QStringLiteral("Codigo");

// Position of a window of `ancho`×`alto` centred on a screen of `sw`×`sh`: each half rounded
// down on its own, then subtracted; nothing clamped, so a window larger than the screen gets a
// negative position.
QPoint posicion_centrada(int sw, int sh, int ancho, int alto);

// Position of a window that asks for `ancho`×`alto` centred on the screen: half the difference,
// rounded down (also when negative), and never below 0.
QPoint posicion_centrada_en_pantalla(int sw, int sh, int ancho, int alto);

// The order in which rows with these cell texts are shown, as positions into `textos`, which
// is given in the order the rows were inserted: by the full Unicode lower-case form compared by
// code point, equal texts in insertion order; `descendente` reverses that whole order.
QList<int> orden_de_filas(const QList<QString>& textos, bool descendente);

// The sort state after a click on the heading of `columna`: the same column flips the
// direction, another one sorts ascending.
struct EstadoOrden
{
    QString columna = COLUMNA_NOMBRE;
    bool descendente = false;
};
EstadoOrden orden_tras_clic(const EstadoOrden& actual, const QString& columna);

// Title above the table once a listing has delivered `total` games.
QString titulo_listado_carpeta(int total);
QString titulo_listado_unidad(const QString& unidad, int total);

// The code entry accepts a text of at most this many characters (code points).
inline constexpr int LONGITUD_MAXIMA_CODIGO = 11;
bool longitud_codigo_valida(const QString& texto);

// Index of the first record whose name and code both equal the given texts.
std::optional<int> buscar_juego(const ListaJuegos& juegos, const QString& nombre,
                                const QString& codigo);

// Text for a menu entry or a button: '&' would otherwise mark a keyboard shortcut and vanish.
QString texto_literal_de_menu(const QString& texto);

} // namespace velmora
