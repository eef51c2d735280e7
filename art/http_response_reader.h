#pragma once

#include "art/http_connection_pool.h"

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
    // The connection may carry another request once this answer is complete.
    bool persistente() const { return m_persistente; }
    // The keep-alive time-out the server announced, if any.
    std::optional<std::chrono::seconds> inactividad_anunciada() const { return m_inactividad; }
    // The answer so far; whole once the state is Completa, with its error once it is Fallida.
    RespuestaGet& respuesta() { return m_respuesta; }

    // Takes from the front of `entrada` the bytes that belong to this answer and leaves what
    // follows it.
    void consumir(QByteArray& entrada);

    // No byte will come after those already given.
    void fin_de_datos();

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
    QString texto_limite() const;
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
    bool m_persistente = false;
    std::optional<std::chrono::seconds> m_inactividad;
    RespuestaGet m_respuesta;
};

} // namespace velmora::http
