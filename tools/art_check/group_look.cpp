#include "tools/art_check/group_look.h"

#include "art/art_layout.h"
#include "tools/art_check/art_repair.h"

#include <algorithm>

namespace velmora::revision {

namespace {

// The name the front-end opens for `nombre` of `grupo`, as it is written in the reasons.
QString nombre_que_abre(Frontend frontend, const GrupoArte& grupo, const QString& nombre)
{
    return frontend == Frontend::Opl ? grupo.nombre_frontend : nombre_para_frontend(nombre);
}

} // namespace

GrupoRevisado revisar_grupo(const CarpetaArte& carpeta, const GrupoArte& grupo,
                            const QSet<QString>& enlaces, const QSet<QString>& no_archivos,
                            bool arreglar)
{
    GrupoRevisado revisado;
    for (const QString& nombre : grupo.miembros) {
        const QString ruta = carpeta.ruta + QLatin1Char('/') + nombre;
        const bool con_nombre =
            tiene_nombre_frontend(carpeta.frontend, nombre, grupo.nombre_frontend);
        LineaMiembro linea{nombre, Veredicto::NoCompleta, {}, Clase::NoCarga, con_nombre};
        if (enlaces.contains(nombre)) {
            // The front-end opens a link under its own name, and what it finds there is not
            // ours to say; under another name it never opens it.
            linea.veredicto = Veredicto::Enlace;
            linea.motivo = QStringLiteral("no se sigue ni se cambia");
            linea.clase =
                con_nombre && revisado.que_carga.isEmpty() ? Clase::NoCarga : Clase::NoSeBusca;
            revisado.destino_enlace = revisado.destino_enlace || con_nombre;
        } else if (!revisado.que_carga.isEmpty()) {
            // The front-end never looks at it: no need to read it.
            linea.veredicto = Veredicto::Sustituida;
            linea.motivo = QStringLiteral("%1 abre «%2», que carga")
                               .arg(nombre_frontend(carpeta.frontend), revisado.que_carga);
            linea.clase = Clase::Carga;
        } else if (no_archivos.contains(nombre)) {
            linea.veredicto = Veredicto::NoSeLee;
            linea.motivo = QStringLiteral("no es un archivo");
            linea.clase = Clase::Error;
        } else {
            const Lectura lectura = leer_archivo(ruta);
            if (!lectura.datos) {
                linea.veredicto = Veredicto::NoSeLee;
                linea.motivo = lectura.motivo;
                linea.clase = Clase::Error;
            } else {
                const RevisionImagenArte revision =
                    revisar_imagen_arte(*lectura.datos, con_nombre, carpeta.frontend,
                                        nombre_que_abre(carpeta.frontend, grupo, nombre));
                linea.veredicto = revision.veredicto;
                linea.motivo = revision.motivo;
                linea.clase = clase_de(revision.veredicto);
                if (revision.veredicto == Veredicto::Carga)
                    revisado.que_carga = nombre;
                else
                    revisado.leidas.append({nombre, *lectura.datos, revision, con_nombre});
            }
        }
        revisado.lineas.append(linea);
    }
    if (arreglar && revisado.que_carga.isEmpty() && !revisado.destino_enlace) {
        // The picture to mend: the one under the front-end's name when it is whole, else the
        // first whole one.
        const auto fuente = std::find_if(revisado.leidas.cbegin(), revisado.leidas.cend(),
                                         [](const Leida& l) { return l.revision.reparable(); });
        if (fuente != revisado.leidas.cend())
            revisado.png = preparar_para_frontend(fuente->datos);
    }
    return revisado;
}

} // namespace velmora::revision
