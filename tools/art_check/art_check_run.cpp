#include "tools/art_check/art_check_run.h"

#include "art/art_layout.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

namespace velmora::revision {

namespace {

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
    // With --fix, one decode or conversion per core; a few groups more waiting their turn keep
    // every core busy while this thread writes.
    const int nucleos = std::max(1, QThread::idealThreadCount());
    m_hilos.setMaxThreadCount(nucleos);
    // Two groups a worker at a time: a conversion takes milliseconds, a look at a picture that
    // loads microseconds. Without --fix every group is looked at here, as it comes.
    m_en_vuelo = m_opciones.arreglar ? std::size_t(nucleos) * 4 : 0;
    m_tamano_lote = m_opciones.arreglar ? 2 : 1;
}

RevisionArte::~RevisionArte()
{
    m_pendientes.clear();
    m_hilos.waitForDone();
}

QString RevisionArte::visible(const QString& ruta) const
{
    return QDir::toNativeSeparators(QDir(m_raiz).relativeFilePath(ruta));
}

bool RevisionArte::mover(const QString& ruta, const QString& protegida)
{
    const bool ok = cambio(m_reparador.mover_original(ruta, protegida),
                           QStringLiteral("original movido a"));
    m_movidas += ok ? 1 : 0;
    return ok;
}

void RevisionArte::error(const QString& texto)
{
    m_error = true;
    m_informe.error(texto);
}

void RevisionArte::anotar(Frontend frontend, const QString& ruta, Veredicto veredicto,
                          const QString& motivo, Clase clase)
{
    m_informe.progreso(++m_vistas, visible(ruta));
    if (clase == Clase::NoSeBusca)
        ++m_aparte[std::size_t(frontend)];
    else
        ++m_cuentas[std::size_t(frontend)][std::size_t(veredicto)];
    if (clase == Clase::NoCarga)
        ++m_no_cargan;
    QString texto = QStringLiteral("[%1] %2: %3").arg(nombre_frontend(frontend), visible(ruta),
                                                       etiqueta(veredicto));
    if (!motivo.isEmpty())
        texto += QStringLiteral(" (%1)").arg(motivo);
    m_informe.linea(texto);
    if (clase == Clase::Error)
        error(QStringLiteral("no se puede leer %1: %2").arg(visible(ruta), motivo));
}

bool RevisionArte::cambio(const Cambio& resultado, const QString& que)
{
    if (resultado.ok())
        m_informe.linea(QStringLiteral("  -> %1 %2").arg(que, visible(resultado.destino)));
    else
        error(resultado.error);
    return resultado.ok();
}

int RevisionArte::ejecutar()
{
    const ResultadoBusqueda busqueda = buscar_carpetas_arte(m_opciones.raiz);
    for (const QString& texto : busqueda.errores)
        error(texto);
    for (const CarpetaArte& carpeta : busqueda.carpetas)
        revisar_carpeta(carpeta);
    esperar_turno(0);
    // Copies into velmora-originals/ cut short by an interrupted run: once this run has made
    // each copy whole, the temporary files beside them hold nothing of their own.
    if (m_opciones.arreglar)
        limpiar_originales(m_raiz + QLatin1Char('/') + CARPETA_ORIGINALES);
    m_informe.terminar_progreso();
    if (busqueda.carpetas.isEmpty() && busqueda.errores.isEmpty())
        m_informe.linea(QStringLiteral("No hay carpetas de arte (ART, OSDXMB/ART) en %1.")
                            .arg(QDir::toNativeSeparators(m_opciones.raiz)));
    resumen();
    if (m_error)
        return SALIDA_ERROR;
    return m_no_cargan > 0 ? SALIDA_ALGO_NO_CARGA : SALIDA_TODO_CARGA;
}

void RevisionArte::lanzar_lote()
{
    if (m_lote.empty())
        return;
    auto tarea = std::make_shared<std::packaged_task<std::vector<GrupoRevisado>()>>(
        [lote = m_lote, arreglar = m_opciones.arreglar] {
            std::vector<GrupoRevisado> revisados;
            revisados.reserve(lote.size());
            for (const GrupoPorVer& g : lote)
                revisados.push_back(revisar_grupo(g.carpeta, g.grupo, g.enlaces, g.no_archivos, arreglar));
            return revisados;
        });
    m_pendientes.push_back({std::move(m_lote), tarea->get_future(), {}});
    m_lote.clear();
    // Without --fix a look is a read and a walk through the bytes, which other threads would
    // only slow down: handing the groups over and the memory each thread takes for its reads
    // cost more than the look itself.
    if (m_opciones.arreglar)
        m_hilos.start([tarea] { (*tarea)(); });
    else
        (*tarea)();
    esperar_turno(m_en_vuelo);
}

void RevisionArte::en_orden(std::function<void()> accion)
{
    lanzar_lote();
    m_pendientes.push_back({{}, {}, std::move(accion)});
    esperar_turno(m_en_vuelo);
}

void RevisionArte::esperar_turno(std::size_t quedan)
{
    if (quedan == 0)
        lanzar_lote();
    while (m_pendientes.size() > quedan) {
        Pendiente pendiente = std::move(m_pendientes.front());
        m_pendientes.pop_front();
        if (pendiente.accion) {
            pendiente.accion();
            continue;
        }
        std::vector<GrupoRevisado> revisados;
        try {
            revisados = pendiente.revisados.get();
        } catch (const std::bad_alloc&) {
            // A picture too large for the memory left: its group is named and left.
            for (const GrupoPorVer& g : pendiente.grupos)
                error(QStringLiteral("no hay memoria para revisar %1")
                          .arg(visible(g.carpeta.ruta + QLatin1Char('/') + g.grupo.miembros.value(0))));
            continue;
        }
        for (std::size_t i = 0; i < revisados.size(); ++i)
            terminar_grupo(pendiente.grupos[i].carpeta, pendiente.grupos[i].grupo, revisados[i]);
    }
}

void RevisionArte::limpiar_originales(const QString& carpeta)
{
    if (!QFileInfo(carpeta).isDir() || !m_reparador.enlace_en_camino(carpeta).isEmpty())
        return;
    for (const EntradaCarpeta& entrada : listar_carpeta(carpeta).entradas) {
        if (!entrada.nombre_valido)
            continue;
        const QString ruta = carpeta + QLatin1Char('/') + entrada.nombre;
        if (entrada.tipo == TipoEntrada::Carpeta) {
            limpiar_originales(ruta);
            continue;
        }
        const QString final = final_de_temporal(entrada.nombre);
        if (entrada.tipo != TipoEntrada::Archivo || final.isEmpty())
            continue;
        bool quitado = false;
        const Cambio hecho =
            m_reparador.quitar_copia_temporal(ruta, carpeta + QLatin1Char('/') + final, &quitado);
        if (!hecho.ok()) {
            error(hecho.error);
        } else if (quitado) {
            m_informe.linea(QStringLiteral("%1: temporal de una revisión interrumpida, quitado")
                                .arg(visible(ruta)));
            ++m_terminados;
        }
    }
}

void RevisionArte::terminar_renombrados(const CarpetaArte& carpeta, const ImagenesCarpeta& imagenes)
{
    for (const Interrumpido& resto : imagenes.renombrando) {
        const QString ruta = carpeta.ruta + QLatin1Char('/') + resto.nombre;
        const QString final = carpeta.ruta + QLatin1Char('/') + resto.nombre_final;
        const Cambio hecho = m_reparador.terminar_renombrado(ruta, final);
        en_orden([this, carpeta, ruta, final, hecho] {
            anotar(carpeta.frontend, ruta, Veredicto::Interrumpida,
                   QStringLiteral("lo dejó una revisión interrumpida"), Clase::NoSeBusca);
            if (hecho.ok() && hecho.destino.isEmpty())
                m_informe.linea(QStringLiteral("  -> quitado: %1 ya tiene los mismos datos")
                                    .arg(visible(final)));
            else if (hecho.ok() && hecho.destino == final)
                m_informe.linea(QStringLiteral("  -> renombrado terminado: %1").arg(visible(final)));
            else
                cambio(hecho, QStringLiteral("guardado en"));
            m_terminados += hecho.ok() ? 1 : 0;
        });
    }
}

void RevisionArte::revisar_carpeta(const CarpetaArte& carpeta)
{
    ListadoCarpeta listado = listar_carpeta(carpeta.ruta);
    if (!listado.error.isEmpty()) {
        en_orden([this, texto = listado.error] { error(texto); });
        return;
    }
    ImagenesCarpeta imagenes = agrupar_imagenes(carpeta.frontend, listado.entradas);
    if (m_opciones.arreglar && !imagenes.renombrando.isEmpty()) {
        // A picture left under the name a case-only rename goes through is nowhere the
        // front-end looks: it gets its name back before anything else is looked at.
        terminar_renombrados(carpeta, imagenes);
        listado = listar_carpeta(carpeta.ruta);
        imagenes = agrupar_imagenes(carpeta.frontend, listado.entradas);
        imagenes.renombrando.clear();
    }

    const QSet<QString> enlaces(imagenes.enlaces.cbegin(), imagenes.enlaces.cend());
    const QSet<QString> no_archivos(imagenes.no_archivos.cbegin(), imagenes.no_archivos.cend());
    for (const GrupoArte& grupo : imagenes.grupos) {
        m_lote.push_back({carpeta, grupo, enlaces, no_archivos});
        if (m_lote.size() >= m_tamano_lote)
            lanzar_lote();
    }

    if (imagenes.sin_grupo.isEmpty() && imagenes.del_sistema.isEmpty() &&
        imagenes.nombres_no_utf8.isEmpty() && imagenes.renombrando.isEmpty() &&
        imagenes.temporales.isEmpty())
        return;
    en_orden([this, carpeta, imagenes] {
        const auto ruta = [&](const QString& nombre) { return carpeta.ruta + QLatin1Char('/') + nombre; };
        for (const QString& nombre : imagenes.sin_grupo)
            anotar(carpeta.frontend, ruta(nombre), Veredicto::NombreDesconocido,
                   QStringLiteral("OSDXMB solo busca icon0.png, pic1.png y pic2.png"));
        for (const QString& nombre : imagenes.del_sistema)
            anotar(carpeta.frontend, ruta(nombre), Veredicto::NombreDesconocido,
                   QStringLiteral("lo deja el sistema; ningún frontend lo abre"));
        for (const QString& nombre : imagenes.nombres_no_utf8)
            anotar(carpeta.frontend, ruta(nombre), Veredicto::NombreNoUtf8,
                   QStringLiteral("ningún frontend abre este nombre; ¿se montó la unidad con otra "
                                  "codificación?"));
        for (const Interrumpido& resto : imagenes.renombrando) {
            // Only without --fix: the picture stands under a name the front-end never opens.
            const bool falta = !QFileInfo::exists(ruta(resto.nombre_final));
            anotar(carpeta.frontend, ruta(resto.nombre), Veredicto::Interrumpida,
                   QStringLiteral("una revisión interrumpida dejó %1 con este nombre; --fix lo "
                                  "termina")
                       .arg(resto.nombre_final),
                   falta ? Clase::NoCarga : Clase::NoSeBusca);
        }
        for (const Interrumpido& resto : imagenes.temporales) {
            anotar(carpeta.frontend, ruta(resto.nombre), Veredicto::Temporal,
                   m_opciones.arreglar
                       ? QStringLiteral("lo dejó una revisión interrumpida")
                       : QStringLiteral("lo dejó una revisión interrumpida; --fix lo quita"));
            if (!m_opciones.arreglar)
                continue;
            // After the group's fix: the file it was meant for now most often holds the same
            // bytes, and the temporary file only goes.
            const Cambio hecho = m_reparador.quitar_temporal(ruta(resto.nombre), ruta(resto.nombre_final));
            if (hecho.ok() && hecho.destino.isEmpty())
                m_informe.linea(QStringLiteral("  -> quitado"));
            else
                cambio(hecho, QStringLiteral("guardado en"));
            m_terminados += hecho.ok() ? 1 : 0;
        }
    });
}

void RevisionArte::terminar_grupo(const CarpetaArte& carpeta, const GrupoArte& grupo,
                                  const GrupoRevisado& revisado)
{
    const qint64 no_cargaban = m_no_cargan;
    for (const LineaMiembro& linea : revisado.lineas) {
        const QString ruta = carpeta.ruta + QLatin1Char('/') + linea.nombre;
        anotar(carpeta.frontend, ruta, linea.veredicto, linea.motivo, linea.clase);
        // --replace finishes what an interrupted run left: the original beside the new PNG.
        if (linea.veredicto == Veredicto::Sustituida && m_opciones.reemplazar &&
            !linea.con_nombre_frontend)
            mover(ruta, carpeta.ruta + QLatin1Char('/') + revisado.que_carga);
    }
    // Once the front-end's own name holds a picture that loads, the others are never looked at.
    if (revisado.que_carga.isEmpty() && revisado.png && arreglar_grupo(carpeta, grupo, revisado))
        m_no_cargan = no_cargaban;
}

bool RevisionArte::arreglar_grupo(const CarpetaArte& carpeta, const GrupoArte& grupo,
                                  const GrupoRevisado& revisado)
{
    const QList<Leida>& leidas = revisado.leidas;
    const auto fuente = std::find_if(leidas.cbegin(), leidas.cend(),
                                     [](const Leida& l) { return l.revision.reparable(); });
    if (fuente == leidas.cend())
        return false;
    const ImagenFrontend& png = *revisado.png;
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
    const auto guardar = [&](const QString& ruta, const QByteArray* esperados) {
        const bool ok = cambio(m_reparador.guardar_copia(ruta, esperados),
                               QStringLiteral("original guardado en"));
        m_guardadas += ok ? 1 : 0;
        return ok;
    };

    bool fuente_en_su_sitio = true; // the source stays where it is, beside the new file
    if (fuente->nombre == nombre_destino) {
        // Mended in place: the user's picture is kept first, as the path holds it now, and
        // only when it is still what was judged.
        if (!guardar(ruta_fuente, &fuente->datos) ||
            !cambio(m_reparador.escribir(destino, png.png), que_escrita))
            return false;
        fuente_en_su_sitio = false;
    } else if (QFileInfo::exists(destino) && mismo_archivo(ruta_fuente, destino)) {
        // The same file under a name that differs only in case (X_COV.PNG on a FAT drive):
        // kept first, then given the name the front-end opens, then mended if need be.
        if (!guardar(ruta_fuente, &fuente->datos) ||
            !cambio(m_reparador.cambiar_mayusculas(ruta_fuente, destino),
                    QStringLiteral("renombrada como")))
            return false;
        if (png.convertida && !cambio(m_reparador.escribir(destino, png.png), que_escrita))
            return false;
        fuente_en_su_sitio = false;
    } else {
        // Another file holds the name, one that is not a whole picture (or could not be
        // read): the user's, kept first.
        if (QFileInfo::exists(destino) &&
            !guardar(destino, en_destino && en_destino->nombre == nombre_destino ? &en_destino->datos
                                                                              : nullptr))
            return false;
        if (!cambio(m_reparador.escribir(destino, png.png), que_escrita))
            return false;
    }
    ++m_escritas;
    return !(m_opciones.reemplazar && fuente_en_su_sitio) || mover(ruta_fuente, destino);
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
        const qint64 aparte = m_aparte[std::size_t(frontend)];
        if (aparte > 0)
            partes.append(QStringLiteral("aparte, %1 que no se %2")
                              .arg(aparte == 1 ? QStringLiteral("1 archivo")
                                               : QStringLiteral("%1 archivos").arg(aparte),
                                   aparte == 1 ? QStringLiteral("busca") : QStringLiteral("buscan")));
        if (total + aparte > 0)
            m_informe.linea(QStringLiteral("%1: %2; %3")
                                .arg(nombre_frontend(frontend), cuantas(total))
                                .arg(partes.join(QStringLiteral("; "))));
    }
    if (m_terminados > 0)
        m_informe.linea(QStringLiteral("Terminado lo que dejó una revisión interrumpida: %1 %2.")
                            .arg(m_terminados)
                            .arg(m_terminados == 1 ? QStringLiteral("archivo")
                                                   : QStringLiteral("archivos")));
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
