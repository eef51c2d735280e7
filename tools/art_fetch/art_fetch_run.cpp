#include "tools/art_fetch/art_fetch_run.h"

#include "art/art_layout.h"
#include "art/art_saver.h"
#include "art/catalogue_client.h"
#include "net/http_connection_pool.h"
#include "picture/picture_check.h"
#include "core/paths.h"
#include "sources/listing_workers.h"
#include "tools/art_check/art_repair.h"
#include "tools/art_fetch/fetch_report.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora::descarga {

using revision::Frontend;

QStringList categorias_por_defecto(Frontend frontend)
{
    if (frontend == Frontend::Osdxmb)
        return {QStringLiteral("COV"), QStringLiteral("BG"), QStringLiteral("LGO")};
    return {QStringLiteral("COV"), QStringLiteral("BG"), QStringLiteral("ICO"),
            QStringLiteral("LGO")};
}

int conexiones_por_defecto()
{
    return http::CONEXIONES_POR_ANFITRION;
}

bool es_disco_ps2(const QString& ruta)
{
    static const QRegularExpression id_herramienta(QStringLiteral("^hdd[0-9]+:$"));
    return ruta.startsWith(QLatin1String("/dev/")) || id_herramienta.match(ruta).hasMatch() ||
           QFileInfo(ruta).isFile();
}

std::optional<QString> archivo_del_frontend(Frontend frontend, const QString& codigo,
                                            const QString& categoria)
{
    if (frontend == Frontend::Osdxmb && !archivo_osdxmb_de_categoria(categoria))
        return std::nullopt;
    // The name the program's saves give a picture of this game and category, whatever the
    // catalogue's file was called.
    const Resultado<DestinoArte, FalloDestino> destino =
        destino_arte(frontend == Frontend::Osdxmb ? MODO_OSDXMB : MODO_OPL, QString(),
                     QStringLiteral("%1_%2.png").arg(codigo, categoria), codigo);
    if (!destino)
        return std::nullopt;
    return unir_ruta(destino->carpeta, destino->nombre_archivo);
}

namespace {

// What became of one category of one game.
struct Pieza
{
    enum class Estado
    {
        Presente,     // the front-end's file is there and loads
        NoEnCatalogo, // the catalogue has no picture of this category
        Falta,        // a dry run: would be fetched
        Lista,        // downloaded and prepared, to be written
        Fallo,        // could not be fetched
        Cubierta,     // another category of the game fills the same file
    };
    QString categoria;
    Estado estado = Estado::Fallo;
    QString relativo; // the file, relative to the base
    DestinoArte destino;
    ImagenFrontend imagen;
    QString error;
};

// One game, worked on by a worker and then handed to the writer.
struct TrabajoJuego
{
    std::optional<QString> fallo_consulta;
    bool interrumpido = false;
    QList<Pieza> piezas;
};

QString texto_frontend(Frontend frontend)
{
    return frontend == Frontend::Osdxmb ? MODO_OSDXMB : MODO_OPL;
}

// Whether the file at `ruta` is one the front-end shows: its bytes by the art checker's verdict,
// under the name the front-end opens; for a file no front-end opens (an OSDXMB COV2), whole.
bool archivo_carga(const QString& ruta, Frontend frontend, bool nombre_del_frontend)
{
    QFile archivo(ruta);
    if (!archivo.open(QIODevice::ReadOnly))
        return false;
    const QByteArray datos = archivo.readAll();
    if (!nombre_del_frontend)
        return revisar_imagen_completa(datos).ok();
    const revision::RevisionImagenArte revision =
        revision::revisar_imagen_arte(datos, true, frontend, QFileInfo(ruta).fileName());
    return revision::clase_de(revision.veredicto) == revision::Clase::Carga;
}

class Descarga
{
public:
    Descarga(const OpcionesDescarga& opciones, const Settings& settings,
             const std::atomic<bool>& interrumpir)
        : m_opciones(opciones), m_settings(settings), m_interrumpir(interrumpir),
          m_base(opciones.salida.isEmpty() ? opciones.ruta : opciones.salida),
          m_categorias(opciones.categorias.isEmpty() ? categorias_por_defecto(opciones.frontend)
                                                     : opciones.categorias),
          m_informe(opciones.ensayo), m_enlaces(m_base)
    {}

    int ejecutar()
    {
        const std::optional<ListaJuegos> juegos = listar();
        if (!juegos) {
            m_informe.resumen();
            return SALIDA_FALLOS;
        }
        m_juegos = *juegos;
        // Two images of the same game share its art: it is looked after once, for the first.
        QSet<QString> codigos;
        for (const Juego& juego : std::as_const(m_juegos)) {
            m_repetidos.push_back(juego.codigo != CODIGO_NO_ENCONTRADO &&
                                  codigos.contains(juego.codigo));
            codigos.insert(juego.codigo);
        }
        m_resultados.resize(m_juegos.size());
        trabajar();
        m_informe.resumen();
        if (m_interrumpido) {
            m_informe.linea(QStringLiteral("Interrumpida: lo que falta se descargará en la próxima "
                                           "ejecución."));
            return SALIDA_FALLOS;
        }
        return m_informe.estado_salida();
    }

private:
    // The games of the drive, folder or hard disk, or no value when they cannot be listed.
    std::optional<ListaJuegos> listar()
    {
        QStringList carpetas;
        if (m_opciones.disco) {
            carpetas.append(QString());
        } else {
            const QString dvd = unir_ruta(m_opciones.ruta, QStringLiteral("DVD"));
            const QString cd = unir_ruta(m_opciones.ruta, QStringLiteral("CD"));
            if (QFileInfo(dvd).isDir())
                carpetas.append(dvd);
            if (QFileInfo(cd).isDir())
                carpetas.append(cd);
            // Any other folder is taken as a folder of images, as the program's free screen does.
            if (carpetas.isEmpty())
                carpetas.append(m_opciones.ruta);
        }
        ListaJuegos juegos;
        for (const QString& carpeta : std::as_const(carpetas)) {
            std::optional<MensajeListado> final;
            const PublicarListado publicar = [&final](MensajeListado m) {
                if (m.es_final())
                    final = std::move(m);
            };
            if (carpeta.isEmpty())
                trabajo_listar_juegos_hdl(m_settings, m_opciones.ruta, publicar);
            else
                trabajo_listar_juegos_fs(carpeta, publicar);
            if (!final || final->tipo != QLatin1String("resultado")) {
                m_informe.fallo(m_opciones.ruta,
                                QStringLiteral("no se pudieron leer los juegos: %1")
                                    .arg(final ? final->msg.simplified() : QString()));
                return std::nullopt;
            }
            juegos.append(final->data);
        }
        return juegos;
    }

    // The lookups and downloads on `conexiones` workers, a few games ahead of the writer, which
    // writes in the games' order on this thread.
    void trabajar()
    {
        const int total = int(m_juegos.size());
        const int conexiones =
            m_opciones.conexiones > 0 ? m_opciones.conexiones : conexiones_por_defecto();
        // Games may be prepared this far ahead of the one being written: enough to keep every
        // connection busy while a picture is written, few enough that prepared pictures do
        // not pile up in memory.
        const int adelanto = conexiones * 2;
        std::vector<std::unique_ptr<QThread>> trabajadores;
        for (int t = 0; t < std::min(conexiones, total); ++t) {
            trabajadores.emplace_back(QThread::create([this, adelanto, total] {
                for (;;) {
                    int indice;
                    {
                        std::unique_lock bloqueo(m_mutex);
                        m_cambio.wait(bloqueo, [&] {
                            return m_parar || m_siguiente >= total ||
                                   m_siguiente < m_escritos + adelanto;
                        });
                        if (m_parar || m_siguiente >= total)
                            return;
                        indice = m_siguiente++;
                    }
                    TrabajoJuego trabajo = m_repetidos[std::size_t(indice)]
                                               ? TrabajoJuego{}
                                               : preparar(m_juegos.at(indice));
                    {
                        std::lock_guard bloqueo(m_mutex);
                        m_resultados[std::size_t(indice)] = std::move(trabajo);
                    }
                    m_cambio.notify_all();
                }
            }));
            trabajadores.back()->start();
        }

        for (int i = 0; i < total; ++i) {
            std::optional<TrabajoJuego> trabajo;
            {
                std::unique_lock bloqueo(m_mutex);
                // Woken by the workers, and now and then to notice Ctrl+C.
                while (!m_resultados[std::size_t(i)] && !m_interrumpir.load())
                    m_cambio.wait_for(bloqueo, std::chrono::milliseconds(100));
                trabajo = std::move(m_resultados[std::size_t(i)]);
                m_resultados[std::size_t(i)].reset();
            }
            if (!trabajo || m_interrumpir.load() || trabajo->interrumpido) {
                m_interrumpido = true;
                break;
            }
            const Juego& juego = m_juegos.at(i);
            m_informe.progreso(i + 1, total, juego.nombre);
            if (!m_repetidos[std::size_t(i)])
                entregar(juego, *trabajo);
            m_informe.juego_visto();
            {
                std::lock_guard bloqueo(m_mutex);
                ++m_escritos;
            }
            m_cambio.notify_all();
        }
        {
            std::lock_guard bloqueo(m_mutex);
            m_parar = true;
        }
        m_cambio.notify_all();
        for (auto& trabajador : trabajadores)
            trabajador->wait();
        m_informe.terminar_progreso();
    }

    // On a worker: which categories the game lacks, the catalogue's answer for them, and their
    // pictures downloaded and made into the front-end's PNGs.
    TrabajoJuego preparar(const Juego& juego)
    {
        TrabajoJuego trabajo;
        if (juego.codigo == CODIGO_NO_ENCONTRADO)
            return trabajo;
        const auto interrumpida = [this] { return m_interrumpir.load(); };
        QList<Pieza> pendientes;
        for (const QString& categoria : m_categorias) {
            Pieza pieza;
            pieza.categoria = categoria;
            const std::optional<QString> relativo =
                archivo_del_frontend(m_opciones.frontend, juego.codigo, categoria);
            if (relativo && !m_opciones.todas &&
                m_enlaces.enlace_en_camino(QFileInfo(unir_ruta(m_base, *relativo)).absoluteFilePath())
                    .isEmpty() &&
                archivo_carga(unir_ruta(m_base, *relativo), m_opciones.frontend, true)) {
                pieza.estado = Pieza::Estado::Presente;
                pieza.relativo = *relativo;
                trabajo.piezas.append(pieza);
            } else {
                pendientes.append(pieza);
            }
        }
        // Art that is all there costs no lookup: a second run asks only for what is missing.
        if (pendientes.isEmpty())
            return trabajo;

        ResultadoCatalogo consulta = consultar_catalogo(m_settings, juego.codigo);
        if (!consulta && !interrumpida()) {
            // A passing fault (a server restarting, a dropped connection) gets one more try.
            std::unique_lock bloqueo(m_mutex);
            m_cambio.wait_for(bloqueo, m_opciones.pausa_reintento, [this] { return m_parar; });
            bloqueo.unlock();
            consulta = consultar_catalogo(m_settings, juego.codigo);
        }
        if (interrumpida()) {
            trabajo.interrumpido = true;
            return trabajo;
        }
        if (!consulta) {
            trabajo.fallo_consulta = consulta.error().motivo;
            return trabajo;
        }

        QSet<QString> destinos;
        for (Pieza& pieza : pendientes) {
            const QStringList urls = consulta->value(pieza.categoria);
            if (urls.isEmpty()) {
                pieza.estado = Pieza::Estado::NoEnCatalogo;
                trabajo.piezas.append(pieza);
                continue;
            }
            const Resultado<DestinoArte, FalloDestino> destino = destino_arte(
                texto_frontend(m_opciones.frontend), m_base, urls.first(), juego.codigo);
            if (!destino) {
                pieza.error = QStringLiteral("no hay un nombre de archivo para %1 en %2")
                                  .arg(urls.first(), texto_frontend(m_opciones.frontend));
                trabajo.piezas.append(pieza);
                continue;
            }
            pieza.destino = *destino;
            const QString ruta = unir_ruta(pieza.destino.carpeta, pieza.destino.nombre_archivo);
            pieza.relativo = QDir(m_base).relativeFilePath(ruta);
            if (destinos.contains(ruta)) {
                pieza.estado = Pieza::Estado::Cubierta;
                trabajo.piezas.append(pieza);
                continue;
            }
            destinos.insert(ruta);
            // As the art checker, never through a link: a link on a share may lead anywhere.
            if (const QString enlace = m_enlaces.enlace_en_camino(QFileInfo(ruta).absoluteFilePath());
                !enlace.isEmpty()) {
                pieza.error = QStringLiteral("%1 es un enlace; no se escribe a través de él")
                                  .arg(QDir::toNativeSeparators(QDir(m_base).relativeFilePath(enlace)));
                trabajo.piezas.append(pieza);
                continue;
            }
            // A name the front-end does not open (OSDXMB's COV2) is only there or not.
            if (!m_opciones.todas &&
                !archivo_del_frontend(m_opciones.frontend, juego.codigo, pieza.categoria) &&
                archivo_carga(ruta, m_opciones.frontend, false)) {
                pieza.estado = Pieza::Estado::Presente;
                trabajo.piezas.append(pieza);
                continue;
            }
            if (m_opciones.ensayo) {
                pieza.estado = Pieza::Estado::Falta;
                trabajo.piezas.append(pieza);
                continue;
            }
            Resultado<ImagenFrontend> imagen =
                descargar_arte(m_settings, urls.first(), interrumpida);
            // A download the interruption ended fails like any other: the flag tells them apart.
            if (interrumpida()) {
                trabajo.interrumpido = true;
                return trabajo;
            }
            if (!imagen) {
                pieza.error = imagen.error();
            } else {
                pieza.estado = Pieza::Estado::Lista;
                pieza.imagen = std::move(imagen).value();
            }
            trabajo.piezas.append(pieza);
        }
        return trabajo;
    }

    // On this thread, in the games' order: the pictures written and every outcome reported.
    void entregar(const Juego& juego, TrabajoJuego& trabajo)
    {
        if (juego.codigo == CODIGO_NO_ENCONTRADO) {
            m_informe.sin_codigo(juego);
            return;
        }
        if (trabajo.fallo_consulta) {
            m_informe.fallo(juego.codigo,
                            QStringLiteral("no se pudo consultar el catálogo (%1): %2")
                                .arg(juego.nombre, *trabajo.fallo_consulta));
            return;
        }
        // One line for all the categories the catalogue lacks, after the game's pictures.
        QStringList sin_arte;
        for (Pieza& pieza : trabajo.piezas) {
            const QString ruta = QDir::toNativeSeparators(pieza.relativo);
            switch (pieza.estado) {
            case Pieza::Estado::Presente:
                m_informe.presente();
                break;
            case Pieza::Estado::Cubierta:
                break;
            case Pieza::Estado::NoEnCatalogo:
                sin_arte.append(pieza.categoria);
                break;
            case Pieza::Estado::Falta:
                m_informe.falta(ruta, pieza.categoria, juego);
                break;
            case Pieza::Estado::Fallo:
                m_informe.fallo(pieza.relativo.isEmpty() ? juego.codigo : ruta,
                                QStringLiteral("%1: %2").arg(pieza.categoria, pieza.error));
                break;
            case Pieza::Estado::Lista:
                if (const Resultado<> escrita = escribir_arte(pieza.destino, pieza.imagen.png);
                    !escrita) {
                    m_informe.fallo(ruta,
                                    QStringLiteral("%1: %2").arg(pieza.categoria, escrita.error()));
                } else {
                    m_informe.escrita(ruta, pieza.categoria, juego, pieza.imagen.descripcion());
                }
                // The picture is on the disk: its bytes need not wait for the summary.
                pieza.imagen = {};
                break;
            }
        }
        if (!sin_arte.isEmpty())
            m_informe.no_en_catalogo(juego, sin_arte);
    }

    const OpcionesDescarga& m_opciones;
    const Settings& m_settings;
    const std::atomic<bool>& m_interrumpir;
    const QString m_base;
    const QStringList m_categorias;
    Informe m_informe;
    const revision::Reparador m_enlaces; // only asked where links are on the way

    ListaJuegos m_juegos;
    std::mutex m_mutex;
    std::condition_variable m_cambio;
    std::vector<bool> m_repetidos; // a game whose code an earlier one has
    std::vector<std::optional<TrabajoJuego>> m_resultados;
    int m_siguiente = 0; // the next game a worker takes
    int m_escritos = 0;  // games the writer is done with
    bool m_parar = false;
    bool m_interrumpido = false;
};

} // namespace

int ejecutar_descarga(const OpcionesDescarga& opciones, const Settings& settings,
                      const std::atomic<bool>& interrumpir)
{
    return Descarga(opciones, settings, interrumpir).ejecutar();
}

} // namespace velmora::descarga
