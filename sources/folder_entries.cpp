#include "sources/folder_entries.h"

#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace velmora {

namespace {

QString texto_de_error(const std::error_code& ec)
{
    return QString::fromLocal8Bit(ec.message()).trimmed();
}

} // namespace

ListadoCarpeta listar_nombres_carpeta(const QString& carpeta)
{
    namespace fs = std::filesystem;
    ListadoCarpeta listado;
    if (carpeta.isEmpty() || !QFileInfo(carpeta).exists()) {
        listado.estado = ListadoCarpeta::Estado::NoExiste;
        return listado;
    }
    std::error_code ec;
    const fs::path ruta = QFileInfo(carpeta).filesystemFilePath();
    fs::directory_iterator it(ruta, fs::directory_options::none, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        listado.nombres.append(QFileInfo(it->path()).fileName());
    if (ec) {
        listado.nombres.clear();
        listado.estado = (ec == std::errc::no_such_file_or_directory)
                             ? ListadoCarpeta::Estado::NoExiste
                             : ListadoCarpeta::Estado::Fallo;
        listado.error = texto_de_error(ec);
        return listado;
    }
    listado.estado = ListadoCarpeta::Estado::Ok;
    return listado;
}

bool es_nombre_de_imagen(const QString& nombre)
{
    const QString minusculas = nombre.toLower();
    return minusculas.endsWith(QLatin1String(".iso")) || minusculas.endsWith(QLatin1String(".zso"));
}

} // namespace velmora
