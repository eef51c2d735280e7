#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QUrl>

#include <chrono>

class QEventLoop;

// What goes into the HTTP client and what comes out of it, shared by the pool, the connection
// engine and the response reader.
namespace velmora::http {

// Most connections open at once to one scheme, host and port; further requests wait for one.
inline constexpr int CONEXIONES_POR_ANFITRION = 6;

// An idle connection is closed after this long, or sooner when the server announces a shorter
// keep-alive time-out.
inline constexpr std::chrono::seconds INACTIVIDAD_MAXIMA{30};

// One GET as the pool carries it out.
struct PeticionGet
{
    QUrl url;                   // http or https, with a host
    QList<QByteArray> ca_extra; // PEM certificates trusted besides the system's
    // Bounds each wait: from the asking (queued for a connection included) until the connection
    // is ready, and every later wait for the real answer's bytes.
    std::chrono::milliseconds espera;
    qint64 limite_cuerpo = 0; // largest body accepted
    // Bounds the whole request, however steadily its bytes come: a body trickling a byte at a
    // time never lets a single wait run out. Zero: no such bound.
    std::chrono::milliseconds limite_total{0};
};

// The answer to one GET, whatever its status.
struct RespuestaGet
{
    int status = 0; // 0 when no status line arrived
    QByteArray razon;
    QByteArray ubicacion; // the Location field
    QByteArray cuerpo;    // empty unless the whole answer arrived
    QString error;        // empty exactly when the whole answer arrived
    // The body had neither a length nor chunks and ended with the connection (over TLS, with
    // the server's close_notify, or on a back-end that reports no alerts, with no way to tell;
    // a cut that the back-end can see is a failure): nothing in the answer tells a whole body
    // from a cut one, so its content must.
    bool hasta_cierre = false;
    // The failure is the body's size beyond limite_cuerpo, a limit of ours: `error` says so in
    // words meant for the user as they are.
    bool supera_limite = false;
    // The asker gave the request up before its answer came (see enviar_get).
    bool cancelada = false;
};

// What the asking thread and the pool's thread share about one request.
struct Encargo
{
    PeticionGet peticion;
    QMutex mutex;
    bool listo = false;
    RespuestaGet respuesta;
    QEventLoop* bucle = nullptr; // the asker's, while it waits

    // Hands the answer over and wakes the asker.
    void entregar(RespuestaGet r);
};

} // namespace velmora::http
