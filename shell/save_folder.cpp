#include "shell/save_folder.h"

#include <QFileInfo>

namespace velmora {

std::variant<QString, FaltaCarpeta>
carpeta_de_guardado(const OrigenGuardado& origen, QString& sesion,
                    const std::function<std::optional<QString>()>& elegir)
{
    if (origen.modo_libre) {
        if (origen.ruta_descarga_libre.isEmpty())
            return FaltaCarpeta::SinCarpetaLibre;
        return origen.ruta_descarga_libre;
    }
    if (!origen.particion)
        return FaltaCarpeta::SinUnidad;
    if (!origen.particion->es_hdd_ps2())
        return origen.particion->mountpoint();
    if (!sesion.isEmpty() && QFileInfo(sesion).isDir())
        return sesion;
    const std::optional<QString> carpeta = elegir();
    if (!carpeta)
        return FaltaCarpeta::Cancelada;
    sesion = *carpeta;
    return *carpeta;
}

} // namespace velmora
