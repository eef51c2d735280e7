// The OSDXMB layout preview's layers: which category goes where, and how each scales.
#include "viewer/preview_layers.h"
#include "art/art_layout.h"
#include "picture/lanczos.h"
#include "picture/picture_scaling.h"

namespace velmora {

std::optional<CapaPreview> capa_preview_de_categoria(const QString& categoria)
{
    // Each layer shows the picture that becomes one of the three OSDXMB files.
    const std::optional<ArchivoOsdxmb> archivo = archivo_osdxmb_de_categoria(categoria);
    if (!archivo)
        return std::nullopt;
    switch (*archivo) {
    case ArchivoOsdxmb::Pic1:
        return CapaPreview::Fondo;
    case ArchivoOsdxmb::Icon0:
        return CapaPreview::Logo;
    case ArchivoOsdxmb::Pic2:
        return CapaPreview::CapaSuperior;
    }
    return std::nullopt;
}

QImage redimensionar_fondo_preview(const QImage& imagen)
{
    return redimensionar_lanczos(imagen, TAMANO_FONDO_PREVIEW);
}

QImage escalar_para_capa_preview(const QImage& imagen, CapaPreview capa)
{
    switch (capa) {
    case CapaPreview::Fondo:
        return redimensionar_fondo_preview(imagen);
    case CapaPreview::Logo:
        return reducir_para_caber(imagen, CAJA_LOGO_PREVIEW);
    case CapaPreview::CapaSuperior:
        return reducir_para_caber(imagen, CAJA_CAPA_SUPERIOR_PREVIEW);
    }
    return {};
}

} // namespace velmora
