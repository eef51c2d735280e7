#pragma once

#include <QPoint>
#include <QSize>

// Rules of the viewer that need no widget; the widgets only apply them.
namespace velmora {

// Where the whole-list confirmation window goes: horizontally centred over the frame whose
// top-left corner (screen coordinates) and width are given, its bottom edge 10 px above the
// frame; the half difference rounded down, also when negative.
QPoint posicion_confirmacion(const QPoint& esquina_marco, int ancho_marco, QSize ventana);

// Top-left corner of a picture of `tamano` centred on `centro`, as a canvas places it: the half
// sizes rounded down.
QPoint esquina_centrada(const QPoint& centro, QSize tamano);

} // namespace velmora
