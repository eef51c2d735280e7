#include "tools/art_check/art_check_run.h"

#include "art/art_layout.h"
#include "art/frontend_picture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace velmora::revision {

struct RevisionArte::Leida
{
    QString nombre;
    QByteArray datos;
    RevisionImagenArte revision;
    bool con_nombre_frontend = false;
};

namespace {

// The name the front-end opens for `nombre` of `grupo`, as it is written in the reasons.
QString nombre_que_abre(Frontend frontend, const GrupoArte& grupo, const QString& nombre)
{
    return frontend == Frontend::Opl ? grupo.nombre_frontend : nombre_para_frontend(nombre);
}

QString cuantas(qint64 imagenes)
{
    return imagenes == 1 ? QStringLiteral("1 imagen") : QStringLiteral("%1 imágenes").arg(imagenes);
}

} // namespace

RevisionArte::RevisionArte(OpcionesRevision opciones, Informe& informe)
    : m_opciones(std::move(opciones))
    , m_informe(informe)
    , m_reparador(m_opciones.raiz)
    , m_raiz(QDir::cleanPath(QFileInfo(m_opciones.raiz).absoluteFilePath()))
{
}

QString RevisionArte::visible(const QString& ruta) const
{
    return QDir::toNativeSeparators(QDir(m_raiz).relativeFilePath(ruta));
}

bool RevisionArte::mover(const QString& ruta, const QByteArray* datos)
{
    const Cambio resultado = m_reparador.mover_original(ruta, datos);
    cambio(resultado, QStringLiteral("original movido a"));
    if (resultado.ok())
        ++m_movidas;
    return resultado.ok();
}

void RevisionArte::error(const QString& texto)
{
    m_error = true;
    m_informe.error(texto);
}

void RevisionArte::anotar(Frontend frontend, const QString& ruta, Veredicto veredicto,
                          const QString& motivo)
{
    ++m_cuentas[std::size_t(frontend)][std::size_t(veredicto)];
    if (!cuenta_como_carga(veredicto))
        ++m_no_cargan;
    QString texto = QStringLiteral("[%1] %2: %3").arg(nombre_frontend(frontend), visible(ruta),
                                                       etiqueta(veredicto));
    if (!motivo.isEmpty())
        texto += QStringLiteral(" (%1)").arg(motivo);
    m_informe.linea(texto);
}

void RevisionArte::cambio(const Cambio& resultado, const QString& que)
{
    if (resultado.ok())
        m_informe.linea(QStringLiteral("  -> %1 %2").arg(que, visible(resultado.destino)));
    else
        error(resultado.error);
}

int RevisionArte::ejecutar()
{
    const ResultadoBusqueda busqueda = buscar_carpetas_arte(m_opciones.raiz);
    for (const QString& texto : busqueda.errores)
        error(texto);
    for (const CarpetaArte& carpeta : busqueda.carpetas)
        revisar_carpeta(carpeta);
    m_informe.terminar_progreso();
    if (busqueda.carpetas.isEmpty() && busqueda.errores.isEmpty())
        m_informe.linea(QStringLiteral("No hay carpetas de arte (ART, OSDXMB/ART) en %1.")
                            .arg(QDir::toNativeSeparators(m_opciones.raiz)));
    resumen();
    if (m_error)
        return SALIDA_ERROR;
    return m_no_cargan > 0 ? SALIDA_ALGO_NO_CARGA : SALIDA_TODO_CARGA;
}

void RevisionArte::revisar_carpeta(const CarpetaArte& carpeta)
{
    const QStringList archivos =
        QDir(carpeta.ruta).entryList(QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
    const ImagenesCarpeta imagenes = agrupar_imagenes(carpeta.frontend, archivos);
    for (const GrupoArte& grupo : imagenes.grupos)
        revisar_grupo(carpeta, grupo);
    for (const QString& nombre : imagenes.sin_grupo) {
        const QString ruta = carpeta.ruta + QLatin1Char('/') + nombre;
        m_informe.progreso(++m_vistas, visible(ruta));
        anotar(carpeta.frontend, ruta, Veredicto::NombreDesconocido,
               QStringLiteral("OSDXMB solo busca icon0.png, pic1.png y pic2.png"));
    }
}

void RevisionArte::revisar_grupo(const CarpetaArte& carpeta, const GrupoArte& grupo)
{
    QList<Leida> leidas; // the pictures that do not load, with their bytes, for the fix
    QString que_carga;   // the picture of the group that the front-end opens and loads
    const qint64 no_cargaban = m_no_cargan;
    for (const QString& nombre : grupo.miembros) {
        const QString ruta = carpeta.ruta + QLatin1Char('/') + nombre;
        const bool con_nombre = tiene_nombre_frontend(carpeta.frontend, nombre, grupo.nombre_frontend);
        m_informe.progreso(++m_vistas, visible(ruta));
        if (!que_carga.isEmpty()) {
            // The front-end never looks at it: no need to read it.
            anotar(carpeta.frontend, ruta, Veredicto::Sustituida,
                   QStringLiteral("%1 abre «%2», que carga")
                       .arg(nombre_frontend(carpeta.frontend), que_carga));
            // --replace finishes what an interrupted run left: the original beside the new PNG.
            if (m_opciones.reemplazar && !con_nombre)
                mover(ruta, nullptr);
            continue;
        }
        QFile archivo(ruta);
        if (!archivo.open(QIODevice::ReadOnly)) {
            error(QStringLiteral("no se puede leer %1: %2").arg(visible(ruta), archivo.errorString()));
            continue;
        }
        const QByteArray datos = archivo.readAll();
        if (archivo.error() != QFileDevice::NoError) {
            error(QStringLiteral("no se puede leer %1: %2").arg(visible(ruta), archivo.errorString()));
            continue;
        }
        const RevisionImagenArte revision = revisar_imagen_arte(
            datos, con_nombre, carpeta.frontend, nombre_que_abre(carpeta.frontend, grupo, nombre));
        anotar(carpeta.frontend, ruta, revision.veredicto, revision.motivo);
        if (revision.veredicto == Veredicto::Carga)
            que_carga = nombre;
        else
            leidas.append({nombre, datos, revision, con_nombre});
    }
    // Once the front-end's own name holds a picture that loads, the others are never looked at.
    if (que_carga.isEmpty() && m_opciones.arreglar && arreglar_grupo(carpeta, grupo, leidas))
        m_no_cargan = no_cargaban;
}

bool RevisionArte::arreglar_grupo(const CarpetaArte& carpeta, const GrupoArte& grupo,
                                  const QList<Leida>& leidas)
{
    // The picture to mend: the one under the front-end's name when it is whole, else the first
    // whole one. A group with none (only broken pictures) is left as it is.
    const auto fuente = std::find_if(leidas.cbegin(), leidas.cend(),
                                     [](const Leida& l) { return l.revision.reparable(); });
    if (fuente == leidas.cend())
        return false;
    const ImagenFrontend png = preparar_para_frontend(fuente->datos);
    const QString ruta_fuente = carpeta.ruta + QLatin1Char('/') + fuente->nombre;
    if (!png.ok()) {
        error(QStringLiteral("no se puede convertir %1: %2").arg(visible(ruta_fuente), png.error));
        return false;
    }
    // The name to write: the one the front-end opens, as it already stands in the folder when
    // a file holds it (OSDXMB's PIC1.PNG stays PIC1.PNG), else made from the picture's own.
    const Leida* en_destino = !leidas.isEmpty() && leidas.first().con_nombre_frontend
                                  ? &leidas.first()
                                  : nullptr;
    const QString nombre_destino =
        en_destino ? en_destino->nombre
                   : (carpeta.frontend == Frontend::Opl ? grupo.nombre_frontend
                                                        : nombre_para_frontend(fuente->nombre));
    const QString destino = carpeta.ruta + QLatin1Char('/') + nombre_destino;
    const QString que_escrita =
        png.convertida ? QStringLiteral("escrita (%1):").arg(png.descripcion())
                       : QStringLiteral("escrita (el mismo PNG, con el nombre que se abre):");
    const auto hecho = [&](const Cambio& resultado, const QString& que) {
        cambio(resultado, que);
        return resultado.ok();
    };
    const auto guardar = [&](const QString& ruta, const QByteArray& datos) {
        const bool ok = hecho(m_reparador.guardar_copia(ruta, datos),
                              QStringLiteral("original guardado en"));
        m_guardadas += ok ? 1 : 0;
        return ok;
    };

    bool fuente_en_su_sitio = true; // the source stays where it is, beside the new file
    if (fuente->nombre == nombre_destino) {
        // Mended in place: the user's picture is kept first.
        if (!guardar(ruta_fuente, fuente->datos) ||
            !hecho(m_reparador.escribir(destino, png.png), que_escrita))
            return false;
        fuente_en_su_sitio = false;
    } else if (QFileInfo::exists(destino) && mismo_archivo(ruta_fuente, destino)) {
        // The same file under a name that differs only in case (X_COV.PNG on a FAT drive):
        // kept first, then given the name the front-end opens, then mended if need be.
        if (!guardar(ruta_fuente, fuente->datos) ||
            !hecho(m_reparador.cambiar_mayusculas(ruta_fuente, destino),
                   QStringLiteral("renombrada como")))
            return false;
        if (png.convertida && !hecho(m_reparador.escribir(destino, png.png), que_escrita))
            return false;
        fuente_en_su_sitio = false;
    } else {
        if (QFileInfo::exists(destino)) {
            // Another file holds the name, one that is not a whole picture: the user's, kept.
            QByteArray datos_destino;
            if (en_destino) {
                datos_destino = en_destino->datos;
            } else {
                QFile archivo(destino);
                if (!archivo.open(QIODevice::ReadOnly)) {
                    error(QStringLiteral("no se puede leer %1: %2")
                              .arg(visible(destino), archivo.errorString()));
                    return false;
                }
                datos_destino = archivo.readAll();
            }
            if (!guardar(destino, datos_destino))
                return false;
        }
        if (!hecho(m_reparador.escribir(destino, png.png), que_escrita))
            return false;
    }
    ++m_escritas;
    return !(m_opciones.reemplazar && fuente_en_su_sitio) || mover(ruta_fuente, &fuente->datos);
}

void RevisionArte::resumen()
{
    for (const Frontend frontend : {Frontend::Opl, Frontend::Osdxmb}) {
        const auto& cuentas = m_cuentas[std::size_t(frontend)];
        qint64 total = 0;
        QStringList partes;
        for (int v = 0; v < NUMERO_VEREDICTOS; ++v) {
            total += cuentas[std::size_t(v)];
            if (cuentas[std::size_t(v)] > 0)
                partes.append(QStringLiteral("%1: %2").arg(etiqueta(Veredicto(v))).arg(cuentas[std::size_t(v)]));
        }
        if (total > 0)
            m_informe.linea(QStringLiteral("%1: %2; %3")
                                .arg(nombre_frontend(frontend), cuantas(total))
                                .arg(partes.join(QStringLiteral("; "))));
    }
    if (m_opciones.arreglar)
        m_informe.linea(QStringLiteral("Escritas %1 imágenes PNG; originales en %2: %3 copiados, "
                                       "%4 movidos. Imágenes que siguen sin cargar: %5.")
                            .arg(m_escritas)
                            .arg(CARPETA_ORIGINALES)
                            .arg(m_guardadas)
                            .arg(m_movidas)
                            .arg(m_no_cargan));
}

} // namespace velmora::revision
