// The OSDXMB layout preview: a click on a slot's picture fetches it at full size and places it
// in the canvas layer of its category.
#include "art/art_layout.h"
#include "net/http_get.h"
#include "picture/picture_scaling.h"
#include "core/background_work.h"
#include "core/diagnostics.h"
#include "viewer/preview_layers.h"
#include "viewer/viewer_rules.h"
#include "viewer/visor_de_artes.h"
#include "viewer/widget_helpers.h"

#include <QApplication>
#include <QGraphicsPixmapItem>

namespace velmora {

namespace {

// Canvas tag of each layer, and where its picture's centre goes.
struct Capa
{
    const char* tag;
    QPoint centro;
    qreal z; // the background stays beneath the others, whatever the order of the clicks
};

Capa capa_de(CapaPreview capa)
{
    switch (capa) {
    case CapaPreview::Fondo:
        return {"bg", QPoint(320, 240), 0};
    case CapaPreview::Logo:
        return {"logo", QPoint(224, 240), 1};
    case CapaPreview::CapaSuperior:
        break;
    }
    return {"top_layer", QPoint(416, 240), 1};
}

constexpr int ROL_TAG = 0;

} // namespace

void VisorDeArtes::handle_preview_update(const QString& categoria, const QString& url_imagen)
{
    if (contexto.modo_app != MODO_OSDXMB || !preview_canvas)
        return;
    actualizar_preview_integrada(categoria, url_imagen);
}

void VisorDeArtes::actualizar_preview_integrada(const QString& categoria, const QString& url_imagen)
{
    const std::optional<CapaPreview> capa = capa_preview_de_categoria(categoria);
    if (!capa)
        return;
    const int indice = int(*capa);
    const quint64 generacion = ++m_generacion_capa[indice];
    en_segundo_plano([settings = contexto.settings, url_imagen, capa = *capa, generacion,
                      destino = QPointer<VisorDeArtes>(this)]() mutable {
        const RespuestaHttp respuesta = http_get(*settings, QUrl(url_imagen),
                                                 LimitesGet{settings->picture_timeout,
                                                            settings->picture_total_timeout,
                                                            LIMITE_CUERPO_HTTP,
                                                            {}});
        QString error;
        QImage escalada;
        if (!respuesta.exitosa()) {
            error =
                respuesta.ok() ? QStringLiteral("HTTP %1").arg(respuesta.status) : respuesta.error;
        } else {
            const ImagenDecodificada d = decodificar_imagen(respuesta.body);
            if (!d.ok())
                error = d.error;
            else if ((escalada = escalar_para_capa_preview(d.imagen, capa)).isNull())
                error = QStringLiteral("no se pudo escalar la imagen");
        }
        if (!error.isEmpty()) {
            imprimir_diagnostico(
                QStringLiteral("Error al actualizar la vista previa integrada: %1").arg(error));
            return;
        }
        // The canvas belongs to the UI thread; the viewer is checked there, where it dies.
        en_hilo_de_la_interfaz([destino = std::move(destino), capa, generacion, escalada] {
            if (destino)
                destino->aplicar_preview(int(capa), generacion, escalada);
        });
    });
}

void VisorDeArtes::aplicar_preview(int indice, quint64 generacion, const QImage& imagen)
{
    // The last click for a layer wins, whatever order the fetches complete in.
    if (!m_escena || generacion != m_generacion_capa[indice])
        return;
    const CapaPreview capa = CapaPreview(indice);
    const Capa c = capa_de(capa);
    const QString tag = QString::fromLatin1(c.tag);
    for (QGraphicsItem* item : m_escena->items()) {
        if (item->data(ROL_TAG).toString() == tag) {
            m_escena->removeItem(item);
            delete item;
        }
    }
    const QPixmap foto = QPixmap::fromImage(imagen);
    switch (capa) {
    case CapaPreview::Fondo:
        bg_photoimg = foto;
        break;
    case CapaPreview::Logo:
        logo_photoimg = foto;
        break;
    case CapaPreview::CapaSuperior:
        top_layer_photoimg = foto;
        break;
    }
    auto* item = m_escena->addPixmap(foto);
    item->setData(ROL_TAG, tag);
    item->setZValue(c.z);
    item->setTransformationMode(Qt::SmoothTransformation);
    item->setPos(esquina_centrada(c.centro, foto.size()));
}

} // namespace velmora
