#pragma once

#include "tools/art_check/art_folders.h"
#include "tools/art_check/art_repair.h"
#include "tools/art_check/art_verdict.h"
#include "tools/art_check/group_look.h"
#include "tools/art_check/report.h"

#include <QSet>
#include <QString>
#include <QThreadPool>

#include <array>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <vector>

namespace velmora::revision {

struct OpcionesRevision
{
    QString raiz;
    bool arreglar = false;   // --fix
    bool reemplazar = false; // --replace: also moves the originals out of the way
};

// Exit statuses of the tool.
inline constexpr int SALIDA_TODO_CARGA = 0;
inline constexpr int SALIDA_ALGO_NO_CARGA = 1;
inline constexpr int SALIDA_ERROR = 2; // usage, or a file or folder that cannot be read or written

// One run over the art under `opciones.raiz`: a line for each file seen, the counts, and with
// --fix the pictures written. Pictures are read, judged and converted on every core, a group
// of names at a time (a group: the files that stand for one name the front-end opens), while
// the report and every change on disk follow the folder's order on this thread.
class RevisionArte
{
public:
    RevisionArte(OpcionesRevision opciones, Informe& informe);
    ~RevisionArte();

    // The exit status: SALIDA_ERROR when something could not be read or written, else
    // SALIDA_ALGO_NO_CARGA when a picture the front-ends look at still does not load.
    int ejecutar();

private:
    // A group waiting for its look, with what the folder's listing said of its members.
    struct GrupoPorVer
    {
        CarpetaArte carpeta;
        GrupoArte grupo;
        QSet<QString> enlaces;
        QSet<QString> no_archivos;
    };
    // A few groups looked at together on one worker (handing each over alone costs more than a
    // look at a picture that loads), or instead a step of lines and changes kept in its place.
    struct Pendiente
    {
        std::vector<GrupoPorVer> grupos;
        std::future<std::vector<GrupoRevisado>> revisados;
        std::function<void()> accion;
    };

    void revisar_carpeta(const CarpetaArte& carpeta);
    void limpiar_originales(const QString& carpeta);
    void terminar_renombrados(const CarpetaArte& carpeta, const ImagenesCarpeta& imagenes);
    void en_orden(std::function<void()> accion);
    void lanzar_lote();
    void esperar_turno(std::size_t quedan);
    void terminar_grupo(const CarpetaArte& carpeta, const GrupoArte& grupo,
                        const GrupoRevisado& revisado);
    bool arreglar_grupo(const CarpetaArte& carpeta, const GrupoArte& grupo,
                        const GrupoRevisado& revisado);
    void anotar(Frontend frontend, const QString& ruta, Veredicto veredicto, const QString& motivo,
                Clase clase);
    void anotar(Frontend frontend, const QString& ruta, Veredicto veredicto, const QString& motivo)
    {
        anotar(frontend, ruta, veredicto, motivo, clase_de(veredicto));
    }
    bool cambio(const Cambio& resultado, const QString& que);
    bool mover(const QString& ruta, const QString& protegida);
    void error(const QString& texto);
    void resumen();
    QString visible(const QString& ruta) const;

    OpcionesRevision m_opciones;
    Informe& m_informe;
    Reparador m_reparador;
    QString m_raiz;
    QThreadPool m_hilos;
    std::deque<Pendiente> m_pendientes;
    std::vector<GrupoPorVer> m_lote;
    std::size_t m_tamano_lote = 1;
    std::size_t m_en_vuelo = 8;
    std::array<std::array<qint64, NUMERO_VEREDICTOS>, 2> m_cuentas{};
    std::array<qint64, 2> m_aparte{}; // files no front-end looks for, per front-end
    qint64 m_vistas = 0;
    qint64 m_no_cargan = 0; // after the fixes, when there are some
    qint64 m_escritas = 0;
    qint64 m_guardadas = 0;
    qint64 m_movidas = 0;
    qint64 m_terminados = 0; // leftovers of interrupted runs finished or taken away
    bool m_error = false;
};

} // namespace velmora::revision
