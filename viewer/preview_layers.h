#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace velmora {

// The layers of the layout preview, and how each one scales the picture it receives.
enum class CapaPreview
{
    Fondo,        // BG: stretched to exactly 640×480
    Logo,         // COV, ICO: shrunk to fit inside 300×150
    CapaSuperior, // LGO, SCR: shrunk to fit inside 250×350
};

inline constexpr QSize TAMANO_FONDO_PREVIEW{640, 480};
inline constexpr QSize CAJA_LOGO_PREVIEW{300, 150};
inline constexpr QSize CAJA_CAPA_SUPERIOR_PREVIEW{250, 350};

// The preview layer that pictures of an art category go to; no value for the categories that
// have none (COV2, LAB) and for unknown codes.
std::optional<CapaPreview> capa_preview_de_categoria(const QString& categoria);

// The background for the preview: exactly TAMANO_FONDO_PREVIEW with the Lanczos filter, the
// aspect ratio not kept. Null when `imagen` is null.
QImage redimensionar_fondo_preview(const QImage& imagen);

// `imagen` scaled as `capa` requires (see CapaPreview).
QImage escalar_para_capa_preview(const QImage& imagen, CapaPreview capa);

} // namespace velmora
