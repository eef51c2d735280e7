#include "shell/app.h"

#include "art/art_layout.h"
#include "art/art_saver.h"
#include "shell/save_folder.h"
#include "shell/shell_rules.h"
#include "viewer/prompts.h"

namespace velmora {

Resultado<QString, FaltaCarpeta> App::carpeta_de_guardado_actual(QWidget* owner)
{
    return carpeta_de_guardado({modo_libre, particion_seleccionada, ruta_descarga_libre},
                               hdl_session_folder, [this, owner] {
                                   return m_prompts.elegir_carpeta(
                                       owner, QStringLiteral("Selecciona una carpeta para guardar "
                                                             "las artes de la sesión actual"));
                               });
}

bool App::preparar_carpeta_de_guardado(QWidget* owner)
{
    // Only the question may stop a run before it starts; a missing drive or folder is reported
    // by each save.
    const Resultado<QString, FaltaCarpeta> carpeta = carpeta_de_guardado_actual(owner);
    return carpeta || carpeta.error() != FaltaCarpeta::Cancelada;
}

bool App::realizar_descarga(const QString& url_origen, const QString& codigo_juego,
                            const std::function<bool()>& cancelada)
{
    QWidget* owner = propietario_cajas();

    const Resultado<QString, FaltaCarpeta> carpeta = carpeta_de_guardado_actual(owner);
    if (!carpeta) {
        switch (carpeta.error()) {
        case FaltaCarpeta::SinUnidad:
            m_prompts.advertencia(owner, titulo_cajas(),
                                  QStringLiteral("No hay una unidad seleccionada."));
            break;
        case FaltaCarpeta::SinCarpetaLibre:
            m_prompts.advertencia(owner, titulo_cajas(),
                                  QStringLiteral("Por favor, seleccione una carpeta de descarga."));
            break;
        case FaltaCarpeta::Cancelada:
            break;
        }
        return false;
    }
    const QString& base = *carpeta;

    const Resultado<DestinoArte, FalloDestino> destino =
        destino_arte(modo_app, base, url_origen, codigo_juego);
    if (!destino && destino.error() == FalloDestino::CodigoJuego) {
        m_prompts.error(
            owner, titulo_cajas(),
            QStringLiteral("No se puede determinar el código del juego para crear la carpeta."));
        return false;
    }
    if (!destino) {
        m_prompts.error(owner, titulo_cajas(),
                        QStringLiteral("No se pudo determinar la ruta de destino."));
        return false;
    }

    const Resultado<> guardada = guardar_arte(*m_settings, *m_platform, url_origen, *destino,
                                              reglas_del_sistema(), cancelada);
    if (!guardada) {
        // A download the user stopped is no failure to report.
        if (cancelada && cancelada())
            return false;
        m_prompts.error(
            owner, titulo_cajas(),
            QStringLiteral("No se pudo guardar la imagen.\n\nError: %1").arg(guardada.error()));
        return false;
    }
    return true;
}

} // namespace velmora
