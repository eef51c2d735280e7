#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// Stands in the code column of a game whose code could not be found anywhere.
inline const QString CODIGO_NO_ENCONTRADO = QStringLiteral("No encontrado");

// One listed game. Plain value: copied freely between the workers and the UI thread.
struct Juego
{
    QString nombre;
    QString codigo;
    std::optional<QString> ruta_iso;

    friend bool operator==(const Juego&, const Juego&) = default;
};

using ListaJuegos = QList<Juego>;

} // namespace velmora
