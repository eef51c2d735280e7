#pragma once

#include <QFont>

#include <functional>

class QWidget;

// What every window of the program shares: its font, sizes in characters, and the hand-over of
// work from the workers to the UI thread.
namespace velmora {

// Fonts of the program's windows.
QFont fuente_segoe(int puntos, bool negrita = false);

// The width of `caracteres` average characters in the widget's font, as sizes "in characters"
// are meant.
int ancho_en_caracteres(const QWidget* widget, int caracteres);

// Runs `tarea` on the UI thread, from any thread: how workers hand their results to widgets.
// Nothing runs once the application object has gone (the program is ending).
void en_hilo_de_la_interfaz(std::function<void()> tarea);

} // namespace velmora
