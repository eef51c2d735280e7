#include "shell/save_folder.h"

#include <QFileInfo>

namespace velmora {

Resultado<QString, FaltaCarpeta>
carpeta_de_guardado(const OrigenGuardado& origen, QString& sesion,
                    const std::function<std::optional<QString>()>& elegir)
{
    if (origen.modo_libre) {
        if (origen.ruta_descarga_libre.isEmpty())
            return Fallo(FaltaCarpeta::SinCarpetaLibre);
        return origen.ruta_descarga_libre;
    }
    if (!origen.particion)
        return Fallo(FaltaCarpeta::SinUnidad);
    if (!origen.particion->es_hdd_ps2())
        return origen.particion->mountpoint();
    if (!sesion.isEmpty() && QFileInfo(sesion).isDir())
        return sesion;
    const std::optional<QString> carpeta = elegir();
    if (!carpeta)
        return Fallo(FaltaCarpeta::Cancelada);
    sesion = *carpeta;
    return *carpeta;
}

} // namespace velmora
