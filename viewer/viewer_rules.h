#pragma once

#include <QPoint>
#include <QSize>
#include <QString>

// Rules of the viewer that need no widget; the widgets only apply them.
namespace velmora {

// Python-style floor division, also for negative numerators.
int division_entera_hacia_abajo(int a, int b);

// Text for a window title: "[*]" would otherwise be taken for the modified-marker.
QString texto_literal_de_titulo(const QString& texto);

// Where the whole-list confirmation window goes: horizontally centred over the frame whose
// top-left corner (screen coordinates) and width are given, its bottom edge 10 px above the
// frame; the half difference rounded down, also when negative.
QPoint posicion_confirmacion(const QPoint& esquina_marco, int ancho_marco, QSize ventana);

// Top-left corner of a picture of `tamano` centred on `centro`, as a canvas places it: the half
// sizes rounded down.
QPoint esquina_centrada(const QPoint& centro, QSize tamano);

} // namespace velmora
