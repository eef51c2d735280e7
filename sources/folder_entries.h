#pragma once

#include <QString>
#include <QStringList>

namespace velmora {

// Names of a folder's entries (files and folders alike, hidden ones included), or why they
// could not be read.
struct ListadoCarpeta
{
    enum class Estado
    {
        Ok,
        NoExiste,
        Fallo
    };
    Estado estado = Estado::Fallo;
    QStringList nombres; // in the order the system gives them
    QString error;       // the system's description when estado is Fallo
};

ListadoCarpeta listar_nombres_carpeta(const QString& carpeta);

// True when the name, lower-cased, ends in .iso or .zso.
bool es_nombre_de_imagen(const QString& nombre);

} // namespace velmora
