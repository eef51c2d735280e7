#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QString>

#include <optional>

class QWidget;

namespace velmora {

// One picture in a named format, read by that format's own reader only. Asked for a format
// with automatic detection on, Qt first loads every image plugin it has (TIFF, WebP, MNG, JPEG
// and the libraries beneath them) to see whether one claims the format: a cost of start-up,
// before the first window shows, for pictures whose format is known. Null when it cannot.
QImage leer_en_formato(const QByteArray& datos, const char* formato);

// Makes and places the program's top-level windows: owner, closing, modality, title and icon,
// and the two ways of centring a window on the screen.
class FabricaVentanas
{
public:
    // `ruta_icono`: the owner's record of the window icon file, which may be missing; read at
    // each use, so it must outlive this object.
    explicit FabricaVentanas(const QString& ruta_icono);

    // Sets the icon as the window's icon when the file exists and is a usable icon; returns
    // false when it exists but is not.
    bool aplicar_icono(QWidget* ventana) const;

    // A new top-level window owned by `propietario`, destroyed when closed, with its title and
    // the icon; a modal one grabs all input.
    QWidget* nueva_ventana(QWidget* propietario, const QString& titulo, bool modal) const;
    // The same for a top-level window made elsewhere (a class of its own).
    void preparar_ventana(QWidget* ventana, const QString& titulo, bool modal) const;

    // Gives `ventana` this size and centres it on its screen, nothing clamped.
    static void centrar(QWidget* ventana, int width, int height);
    // Moves `ventana` to the centre of the screen of `principal` at the size its content asks
    // for, never above or left of the screen; a window already gone is not moved.
    static void posicionar(QWidget* principal, QWidget* ventana);

private:
    const QString& m_ruta_icono;
    // Decoded at its first use (again when the path changes); null when the file is no usable
    // icon.
    mutable std::optional<QIcon> m_icono;
    mutable QString m_icono_de;
};

} // namespace velmora
