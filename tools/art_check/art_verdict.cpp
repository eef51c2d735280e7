#include "tools/art_check/art_verdict.h"

#include "picture/picture_check.h"
#include "picture/picture_scaling.h"

namespace velmora::revision {

namespace {

// Why the bytes cannot be decoded (not whole, or too large), or an empty error when they can.
RevisionImagen falta_de_completitud(const QByteArray& datos)
{
    RevisionImagen estructura = revisar_imagen_completa(datos);
    if (estructura.ok() || !estructura.formato.isEmpty())
        return estructura;
    // Not PNG, JPEG nor GIF: the structural walk knows nothing of it, so the decoder decides.
    const ImagenDecodificada decodificada = decodificar_imagen(datos);
    estructura.error = decodificada.ok() ? QString() : decodificada.error;
    return estructura;
}

Veredicto veredicto_de_carga(MotivoNoCarga motivo)
{
    switch (motivo) {
    case MotivoNoCarga::Ninguno:
        return Veredicto::Carga;
    case MotivoNoCarga::NoEsPng:
        return Veredicto::NoEsPng;
    case MotivoNoCarga::CabeceraInvalida:
        return Veredicto::NoCompleta;
    case MotivoNoCarga::Gris:
        return Veredicto::Gris;
    case MotivoNoCarga::LadoExcesivo:
        return Veredicto::LadoExcesivo;
    case MotivoNoCarga::TexturaExcesiva:
        return Veredicto::TexturaExcesiva;
    case MotivoNoCarga::ColorClave:
        return Veredicto::ColorClave;
    }
    return Veredicto::NoCompleta;
}

} // namespace

QString nombre_frontend(Frontend frontend)
{
    return frontend == Frontend::Opl ? QStringLiteral("OPL") : QStringLiteral("OSDXMB");
}

Clase clase_de(Veredicto veredicto)
{
    switch (veredicto) {
    case Veredicto::Carga:
    case Veredicto::Sustituida:
        return Clase::Carga;
    case Veredicto::NombreDesconocido:
    case Veredicto::Temporal:
        return Clase::NoSeBusca;
    case Veredicto::NoSeLee:
        return Clase::Error;
    case Veredicto::NombreNoPng:
    case Veredicto::NoEsPng:
    case Veredicto::Gris:
    case Veredicto::LadoExcesivo:
    case Veredicto::TexturaExcesiva:
    case Veredicto::NoCompleta:
    case Veredicto::ColorClave:
    case Veredicto::DemasiadoGrande:
    case Veredicto::Enlace:
    case Veredicto::NombreNoUtf8:
    case Veredicto::Interrumpida:
    case Veredicto::SeVeDistinta:
        break;
    }
    return Clase::NoCarga;
}

QString etiqueta(Veredicto veredicto)
{
    switch (veredicto) {
    case Veredicto::Carga:
        return QStringLiteral("carga");
    case Veredicto::Sustituida:
        return QStringLiteral("sustituida");
    case Veredicto::NombreNoPng:
        return QStringLiteral("nombre no PNG");
    case Veredicto::NoEsPng:
        return QStringLiteral("no es PNG por dentro");
    case Veredicto::Gris:
        return QStringLiteral("gris");
    case Veredicto::LadoExcesivo:
        return QStringLiteral("más de %1 px").arg(LADO_MAXIMO_FRONTEND);
    case Veredicto::TexturaExcesiva:
        return QStringLiteral("textura excesiva");
    case Veredicto::NoCompleta:
        return QStringLiteral("incompleta");
    case Veredicto::ColorClave:
        return QStringLiteral("color clave");
    case Veredicto::DemasiadoGrande:
        return QStringLiteral("demasiado grande");
    case Veredicto::NombreDesconocido:
        return QStringLiteral("nombre que no se busca");
    case Veredicto::Enlace:
        return QStringLiteral("enlace");
    case Veredicto::NoSeLee:
        return QStringLiteral("no se puede leer");
    case Veredicto::NombreNoUtf8:
        return QStringLiteral("nombre no UTF-8");
    case Veredicto::Temporal:
        return QStringLiteral("temporal");
    case Veredicto::Interrumpida:
        return QStringLiteral("renombrado a medias");
    case Veredicto::SeVeDistinta:
        return QStringLiteral("se ve distinta");
    }
    return {};
}

RevisionImagenArte revisar_imagen_arte(const QByteArray& datos, bool con_nombre_frontend,
                                       Frontend frontend, const QString& nombre_frontend_abre)
{
    RevisionImagenArte revision;
    const RevisionImagen estructura = falta_de_completitud(datos);
    if (!estructura.ok() && estructura.demasiado_grande) {
        revision.veredicto = Veredicto::DemasiadoGrande;
        revision.motivo = estructura.error;
        return revision;
    }
    if (!estructura.ok()) {
        revision.veredicto = Veredicto::NoCompleta;
        revision.motivo = QStringLiteral("no es una imagen completa: %1").arg(estructura.error);
        return revision;
    }
    revision.carga = revisar_carga_frontend(datos);
    if (!con_nombre_frontend) {
        revision.veredicto = Veredicto::NombreNoPng;
        revision.motivo = QStringLiteral("%1 solo abre «%2»")
                              .arg(nombre_frontend(frontend), nombre_frontend_abre);
        if (!revision.carga.carga())
            revision.motivo += QStringLiteral("; además %1").arg(revision.carga.descripcion());
        return revision;
    }
    revision.veredicto = veredicto_de_carga(revision.carga.motivo);
    revision.motivo = revision.carga.descripcion();
    if (revision.veredicto == Veredicto::Carga) {
        if (const QString diferencia = diferencia_en_consola(datos); !diferencia.isEmpty()) {
            revision.veredicto = Veredicto::SeVeDistinta;
            revision.motivo = diferencia;
        }
    }
    return revision;
}

} // namespace velmora::revision
