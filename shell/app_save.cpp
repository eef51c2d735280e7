#include "shell/app.h"

#include "art/art_layout.h"
#include "art/art_saver.h"
#include "shell/prompts.h"
#include "shell/shell_rules.h"

#include <QFileInfo>

namespace velmora {

bool App::realizar_descarga(const QString& url_origen, const QString& codigo_juego)
{
    QWidget* owner = propietario_cajas();

    QString base;
    if (!modo_libre && particion_seleccionada && particion_seleccionada->es_hdd_ps2()) {
        // The disk itself offers no folder: the art of this session goes to a local folder that
        // the user picks once, and again only when it has gone.
        if (!hdl_session_folder.isEmpty() && QFileInfo(hdl_session_folder).isDir()) {
            base = hdl_session_folder;
        } else {
            const std::optional<QString> carpeta = m_prompts.elegir_carpeta(
                owner, QStringLiteral(
                           "Selecciona una carpeta para guardar las artes de la sesión actual"));
            if (!carpeta)
                return false;
            hdl_session_folder = *carpeta;
            base = *carpeta;
        }
    } else if (!modo_libre) {
        if (!particion_seleccionada) {
            m_prompts.advertencia(owner, titulo_cajas(),
                                  QStringLiteral("No hay una unidad seleccionada."));
            return false;
        }
        base = particion_seleccionada->mountpoint();
    } else {
        if (ruta_descarga_libre.isEmpty()) {
            m_prompts.advertencia(owner, titulo_cajas(),
                                  QStringLiteral("Por favor, seleccione una carpeta de descarga."));
            return false;
        }
        base = ruta_descarga_libre;
    }

    const ResultadoDestino destino = destino_arte(modo_app, base, url_origen, codigo_juego);
    if (destino.fallo == FalloDestino::CodigoJuego) {
        m_prompts.error(
            owner, titulo_cajas(),
            QStringLiteral("No se puede determinar el código del juego para crear la carpeta."));
        return false;
    }
    if (!destino.destino) {
        m_prompts.error(owner, titulo_cajas(),
                        QStringLiteral("No se pudo determinar la ruta de destino."));
        return false;
    }

    if (const std::optional<QString> error =
            guardar_arte(*m_settings, *m_platform, url_origen, *destino.destino)) {
        m_prompts.error(owner, titulo_cajas(),
                        QStringLiteral("No se pudo guardar la imagen.\n\nError: %1").arg(*error));
        return false;
    }
    return true;
}

} // namespace velmora
