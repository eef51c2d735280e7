#pragma once

#include "net/http_exchange.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace velmora::http {

// Reads one answer from the bytes of a connection, as they come, and decides where it ends:
// the Content-Length, the last chunk, or (with neither) the connection's end. It knows no
// socket: the connection engine hands it bytes and reads its decisions, and tests hand it
// tables of bytes.
class LectorRespuesta
{
public:
    enum class Estado
    {
        Cabecera,
        Cuerpo,
        Completa,
        Fallida,
    };

    explicit LectorRespuesta(qint64 limite_cuerpo) : m_limite(limite_cuerpo) {}

    Estado estado() const { return m_estado; }
    // Some byte of the answer arrived (an interim answer counts).
    bool recibio_algo() const { return m_recibio_algo; }
    // Bytes known to belong to the real answer (its status line, header and body) so far: what
    // the connection engine takes for progress. Interim answers and trailer lines do not count,
    // or a server could keep a request waiting for ever by sending only those.
    qint64 progreso() const { return m_progreso + m_cabecera_pendiente; }
    // The connection may carry another request once this answer is complete.
    bool persistente() const { return m_persistente; }
    // The keep-alive time-out the server announced, if any.
    std::optional<std::chrono::seconds> inactividad_anunciada() const { return m_inactividad; }
    // The answer so far; whole once the state is Completa, with its error once it is Fallida.
    RespuestaGet& respuesta() { return m_respuesta; }

    // Takes from the front of `entrada` the bytes that belong to this answer and leaves what
    // follows it.
    void consumir(QByteArray& entrada);

    // A body that only the connection's end can end is being read.
    bool leyendo_hasta_cierre() const
    {
        return m_estado == Estado::Cuerpo && m_encuadre == Encuadre::HastaCierre;
    }

    // How the connection ended.
    enum class Cierre
    {
        Ordenado, // plain TCP, or TLS with its close_notify
        Cortado,  // TLS without close_notify: the end may be anyone's, not the server's
        // TLS whose back-end cannot say whether the close_notify came (Qt's Schannel back-end
        // reports no alerts): a proper end and a cut one look alike.
        Inverificable,
    };

    // No byte will come after those already given.
    void fin_de_datos(Cierre cierre = Cierre::Ordenado);

private:
    enum class Encuadre
    {
        Longitud,
        Fragmentos,
        HastaCierre,
    };
    enum class PasoFragmento
    {
        Tamano,
        Datos,
        FinDatos,
        Remolque,
    };

    void fallar(const QString& error);
    std::optional<QByteArray> tomar_linea(QByteArray& entrada, qsizetype limite);
    void leer_cabecera(QByteArray& entrada);
    void interpretar_cabecera(const QByteArray& cabecera);
    void fallar_por_limite();
    qint64 tomar_cuerpo(QByteArray& entrada, qint64 n);
    void leer_cuerpo(QByteArray& entrada);
    void leer_fragmentos(QByteArray& entrada);

    qint64 m_limite;
    Estado m_estado = Estado::Cabecera;
    Encuadre m_encuadre = Encuadre::HastaCierre;
    PasoFragmento m_paso = PasoFragmento::Tamano;
    qint64 m_longitud = 0;
    qint64 m_restante_fragmento = 0;
    bool m_recibio_algo = false;
    qint64 m_progreso = 0;
    qint64 m_cabecera_pendiente = 0; // header bytes waiting for its end, once known to be real
    qsizetype m_cabecera_usada = 0;  // header bytes of the interim answers before this one
    int m_provisionales = 0;
    qsizetype m_remolque = 0; // trailer bytes so far
    int m_lineas_remolque = 0;
    bool m_persistente = false;
    std::optional<std::chrono::seconds> m_inactividad;
    RespuestaGet m_respuesta;
};

} // namespace velmora::http
