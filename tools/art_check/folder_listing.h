#pragma once

#include <QList>
#include <QString>

#include <filesystem>

namespace velmora::revision {

enum class TipoEntrada
{
    Archivo,
    Carpeta,
    Enlace, // a symbolic link or a junction, whatever it points to (or if it points nowhere)
    Otro,   // a pipe, a socket, a device: never opened, since reading one may never end
};

struct EntradaCarpeta
{
    // The name as Qt opens it; for a name that is not valid UTF-8 (a drive mounted with
    // another character set), its bytes with those that are not UTF-8 written as \xNN.
    QString nombre;
    TipoEntrada tipo = TipoEntrada::Archivo;
    bool nombre_valido = true; // false: `nombre` is only for showing, no file has it
};

struct ListadoCarpeta
{
    QList<EntradaCarpeta> entradas; // sorted by name
    QString error;                  // in Spanish, when the folder could not be read
};

// Everything directly in `carpeta`, hidden files and links among them, each with its kind as
// the entry itself is (a link is never followed to say what it points to). Qt's listing
// turns a name that is not valid UTF-8 into one that names no file, and says so nowhere: here
// such a name comes out marked.
ListadoCarpeta listar_carpeta(const QString& carpeta);

// `ruta` as the system names files: UTF-16 on Windows, Qt's bytes for the name elsewhere.
std::filesystem::path ruta_del_sistema(const QString& ruta);

// `bytes` as text: valid UTF-8 as it is, every other byte (and control characters) as \xNN.
QString bytes_escapados(const QByteArray& bytes);

} // namespace velmora::revision
