#pragma once

#include "tools/art_check/art_folders.h"
#include "tools/art_check/art_repair.h"
#include "tools/art_check/art_verdict.h"
#include "tools/art_check/report.h"

#include <QString>

#include <array>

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

// One run over the art under `opciones.raiz`: a line for each picture, the counts, and with
// --fix the pictures written. Each picture file is read at most once.
class RevisionArte
{
public:
    RevisionArte(OpcionesRevision opciones, Informe& informe);

    // The exit status: SALIDA_ERROR when something could not be read or written, else
    // SALIDA_ALGO_NO_CARGA when a picture the front-ends look at still does not load.
    int ejecutar();

private:
    struct Leida;

    void revisar_carpeta(const CarpetaArte& carpeta);
    void revisar_grupo(const CarpetaArte& carpeta, const GrupoArte& grupo);
    bool arreglar_grupo(const CarpetaArte& carpeta, const GrupoArte& grupo,
                        const QList<Leida>& leidas);
    void anotar(Frontend frontend, const QString& ruta, Veredicto veredicto, const QString& motivo);
    void cambio(const Cambio& resultado, const QString& que);
    bool mover(const QString& ruta, const QByteArray* datos);
    void error(const QString& texto);
    void resumen();
    QString visible(const QString& ruta) const;

    OpcionesRevision m_opciones;
    Informe& m_informe;
    Reparador m_reparador;
    QString m_raiz;
    std::array<std::array<qint64, NUMERO_VEREDICTOS>, 2> m_cuentas{};
    qint64 m_vistas = 0;
    qint64 m_no_cargan = 0; // after the fixes, when there are some
    qint64 m_escritas = 0;
    qint64 m_guardadas = 0;
    qint64 m_movidas = 0;
    bool m_error = false;
};

} // namespace velmora::revision
