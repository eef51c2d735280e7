#include "net/http_connection_engine.h"

#include "net/http_response_reader.h"
#include "net/http_wire.h"
#include "platform/socket_state.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace velmora::http {

namespace {

using namespace std::chrono_literals;

QString texto_duracion(std::chrono::milliseconds duracion)
{
    if (duracion.count() % 1000 == 0)
        return QStringLiteral("%1 s").arg(duracion.count() / 1000);
    return QStringLiteral("%1 ms").arg(duracion.count());
}

// Over a back-end that reports no alerts, how long a body that ends with the connection may go
// without a byte before it is taken as ended (or half the request's wait, when that is less).
// Qt on Windows answers the server's close_notify by closing the connection itself, but under
// wine (8.0) Schannel takes a close_notify for an empty record and Qt never learns of it: a
// server that sends it and then waits for ours before it closes would hold the request for its
// whole wait. The body is handed over as it came, marked as ending with the connection, which
// on such a back-end it is in any case (see LectorRespuesta::Cierre::Inverificable): its
// content must prove it whole. A server that stalls this long in the middle of such a body
// loses the rest of it, and the caller's check refuses what came.
constexpr std::chrono::milliseconds SILENCIO_FIN_DE_CUERPO = 3s;

// A socket or timer may be let go inside one of its own signals: it is deleted once control is
// back in the event loop.
struct BorrarDespues
{
    void operator()(QObject* objeto) const { objeto->deleteLater(); }
};
template <typename T> using Diferido = std::unique_ptr<T, BorrarDespues>;

} // namespace

// One connection of the pool; its host's entry owns it.
struct MotorConexiones::Conexion
{
    QString clave;
    QUrl url; // where it connects: scheme, host and port of the request that opened it
    bool tls = false;
    Diferido<QSslSocket> socket;
    QByteArray entrada;       // bytes read and not yet taken by an answer
    bool lista = false;       // connected, and encrypted when it is https
    bool reutilizada = false; // it has carried a whole answer before
    // The server ended the TLS session with its close_notify before the connection closed.
    bool cierre_anunciado = false;
    Trabajo* trabajo = nullptr;
    Diferido<QTimer> inactividad;
    std::chrono::milliseconds limite_inactividad = INACTIVIDAD_MAXIMA;
};

// One request while the pool's thread works on it; the engine's list owns it.
struct MotorConexiones::Trabajo
{
    std::shared_ptr<Encargo> encargo;
    QByteArray confianza; // the fingerprint of the request's extra certificates
    QString clave;
    Conexion* conexion = nullptr; // while one carries it
    bool en_conexion_reutilizada = false;
    std::unique_ptr<LectorRespuesta> lector;
    Diferido<QTimer> vigilante;
    Diferido<QTimer> plazo; // the whole request's bound, when it has one
};

MotorConexiones::MotorConexiones() = default;

MotorConexiones::~MotorConexiones() = default;

void MotorConexiones::encargar(const std::shared_ptr<Encargo>& encargo)
{
    auto trabajo = std::make_unique<Trabajo>();
    trabajo->encargo = encargo;
    trabajo->confianza = huella_de_confianza(encargo->peticion.ca_extra);
    trabajo->clave = clave_de_anfitrion(encargo->peticion.url, trabajo->confianza);
    trabajo->vigilante.reset(new QTimer(this));
    trabajo->vigilante->setSingleShot(true);
    trabajo->vigilante->setInterval(std::max(encargo->peticion.espera, 1ms));
    Trabajo* t = trabajo.get();
    QObject::connect(trabajo->vigilante.get(), &QTimer::timeout, this,
                     [this, t] { agotado(t, false); });
    // The first wait starts now: a request queued behind busy connections, or sent again on a
    // new one, waits as long as any other.
    trabajo->vigilante->start();
    if (encargo->peticion.limite_total > 0ms) {
        trabajo->plazo.reset(new QTimer(this));
        trabajo->plazo->setSingleShot(true);
        QObject::connect(trabajo->plazo.get(), &QTimer::timeout, this,
                         [this, t] { agotado(t, true); });
        trabajo->plazo->start(encargo->peticion.limite_total);
    }
    m_trabajos.push_back(std::move(trabajo));
    // Those already waiting for the host go first, whatever comes free before they are served.
    Anfitrion& anfitrion = m_anfitriones[t->clave];
    if (!anfitrion.cola.empty()) {
        anfitrion.cola.push_back(t);
        pedir_servicio(t->clave);
        return;
    }
    asignar(t);
}

void MotorConexiones::cancelar(const std::shared_ptr<Encargo>& encargo)
{
    const auto it = std::find_if(m_trabajos.begin(), m_trabajos.end(),
                                 [&encargo](const auto& t) { return t->encargo == encargo; });
    if (it == m_trabajos.end())
        return;
    RespuestaGet r;
    r.cancelada = true;
    r.error = QStringLiteral("Descarga cancelada");
    // Whatever came of the answer is dropped with its connection, which cannot carry another
    // request until the rest of this one has been read.
    terminar(it->get(), std::move(r));
}

void MotorConexiones::cerrar_todo()
{
    // Ending one request must not hand a waiting one a new connection meanwhile.
    m_cerrando = true;
    while (!m_trabajos.empty()) {
        RespuestaGet r;
        r.error = QStringLiteral("Petición interrumpida: el programa se está cerrando");
        terminar(m_trabajos.front().get(), std::move(r));
    }
    for (auto& entrada : m_anfitriones) {
        Anfitrion& anfitrion = entrada.second;
        while (!anfitrion.conexiones.empty())
            cerrar(anfitrion.conexiones.back().get());
    }
    m_anfitriones.clear();
}

const QSslConfiguration& MotorConexiones::configuracion_tls(const QByteArray& confianza,
                                                            const QList<QByteArray>& ca_extra)
{
    auto it = m_tls.find(confianza);
    if (it != m_tls.end())
        return *it;
    return *m_tls.insert(confianza, configuracion_tls_con(ca_extra));
}

void MotorConexiones::asignar(Trabajo* trabajo)
{
    Anfitrion& anfitrion = m_anfitriones[trabajo->clave];
    while (!anfitrion.libres.empty()) {
        Conexion* conexion = anfitrion.libres.back();
        anfitrion.libres.pop_back();
        // Bytes on an idle connection mean the server and we no longer agree on where answers
        // start (it sent one answer too many), and a close means it is gone. What the event
        // loop has not read yet counts too: this request was posted to this thread and is
        // served before that notification, and would otherwise take those bytes for its answer.
        if (conexion->socket->state() == QAbstractSocket::ConnectedState &&
            conexion->entrada.isEmpty() && conexion->socket->bytesAvailable() == 0 &&
            !socket_con_algo_sin_leer(conexion->socket->socketDescriptor())) {
            usar(conexion, trabajo);
            return;
        }
        cerrar(conexion);
    }
    if (std::ssize(anfitrion.conexiones) < CONEXIONES_POR_ANFITRION) {
        Conexion* conexion = abrir(trabajo);
        usar(conexion, trabajo);
        // Last: a failure reported at once goes through the request's own road, which may
        // already end it here.
        conectar(conexion);
        return;
    }
    anfitrion.cola.push_back(trabajo);
}

// A connection came free or went, or a request was put back in its queue: the queue moves once
// control is back in the event loop, not inside the ending that freed it. A request that fails
// at once on the connection it is given would otherwise end inside the one before, and the next
// inside it, answered last to first on an ever deeper stack.
void MotorConexiones::pedir_servicio(const QString& clave)
{
    if (m_cerrando)
        return;
    m_por_atender.insert(clave);
    if (m_servicio_pedido)
        return;
    m_servicio_pedido = true;
    QMetaObject::invokeMethod(
        this, [this] { atender_colas(); }, Qt::QueuedConnection);
}

void MotorConexiones::atender_colas()
{
    m_servicio_pedido = false;
    if (m_cerrando)
        return;
    // Taken whole: whatever asks for service while these are served is served by the next call.
    const QSet<QString> claves = std::exchange(m_por_atender, {});
    for (const QString& clave : claves) {
        const auto it = m_anfitriones.find(clave);
        if (it == m_anfitriones.end())
            continue;
        Anfitrion& anfitrion = it->second;
        // A request that fails at once has ended by the time asignar returns, and its
        // connection is gone: the loop goes on with the next one, in order.
        while (!anfitrion.cola.empty() &&
               (!anfitrion.libres.empty() ||
                std::ssize(anfitrion.conexiones) < CONEXIONES_POR_ANFITRION)) {
            Trabajo* trabajo = anfitrion.cola.front();
            anfitrion.cola.pop_front();
            asignar(trabajo);
        }
        if (anfitrion.conexiones.empty() && anfitrion.cola.empty())
            m_anfitriones.erase(it);
    }
}

MotorConexiones::Conexion* MotorConexiones::abrir(Trabajo* trabajo)
{
    const PeticionGet& peticion = trabajo->encargo->peticion;
    auto nueva = std::make_unique<Conexion>();
    Conexion* conexion = nueva.get();
    conexion->clave = trabajo->clave;
    conexion->url = peticion.url;
    conexion->tls = es_https(peticion.url);
    conexion->socket.reset(new QSslSocket(this));
    conexion->inactividad.reset(new QTimer(this));
    conexion->inactividad->setSingleShot(true);
    m_anfitriones[trabajo->clave].conexiones.push_back(std::move(nueva));

    QSslSocket* socket = conexion->socket.get();
    QObject::connect(socket, &QAbstractSocket::connected, this, [this, conexion] {
        conexion->socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Over TLS the handshake comes next, and the connection is ready only after it.
        if (conexion->tls)
            senal_de_vida(conexion);
        else
            preparada(conexion);
    });
    QObject::connect(socket, &QSslSocket::encrypted, this,
                     [this, conexion] { preparada(conexion); });
    QObject::connect(socket, &QIODevice::bytesWritten, this,
                     [this, conexion] { senal_de_vida(conexion); });
    QObject::connect(socket, &QIODevice::readyRead, this, [this, conexion] { datos(conexion); });
    QObject::connect(socket, &QSslSocket::alertReceived, this,
                     [conexion](QSsl::AlertLevel, QSsl::AlertType tipo, const QString&) {
                         if (tipo == QSsl::AlertType::CloseNotify)
                             conexion->cierre_anunciado = true;
                     });
    // Over Schannel a proper end and a cut one come alike, under wine at least: the transport's
    // "remote host closed" error, then the disconnect; terminada, through whichever comes
    // first, decides what such an end proves.
    QObject::connect(socket, &QAbstractSocket::disconnected, this, [this, conexion] {
        terminada(conexion, QAbstractSocket::RemoteHostClosedError);
    });
    QObject::connect(
        socket, &QAbstractSocket::errorOccurred, this,
        [this, conexion](QAbstractSocket::SocketError error) { terminada(conexion, error); });
    if (conexion->tls && !tls_avisa_alertas()) {
        // After datos, which has read the bytes: a body that ends with the connection is taken
        // as ended after SILENCIO_FIN_DE_CUERPO without a byte. The idle timer, which stands
        // still while a request is on the connection, measures it.
        QObject::connect(socket, &QIODevice::readyRead, this, [conexion] {
            const Trabajo* trabajo = conexion->trabajo;
            if (trabajo && trabajo->lector && trabajo->lector->leyendo_hasta_cierre())
                conexion->inactividad->start(std::max(
                    std::min(SILENCIO_FIN_DE_CUERPO, trabajo->encargo->peticion.espera / 2), 1ms));
        });
    }
    QObject::connect(conexion->inactividad.get(), &QTimer::timeout, this, [this, conexion] {
        if (!conexion->trabajo)
            cerrar(conexion);
        else if (conexion->trabajo->lector && conexion->trabajo->lector->leyendo_hasta_cierre())
            terminada(conexion, QAbstractSocket::RemoteHostClosedError);
    });

    if (conexion->tls)
        socket->setSslConfiguration(configuracion_tls(trabajo->confianza, peticion.ca_extra));
    return conexion;
}

// Starts the connection; everything it reports, even at once, goes through its signals.
void MotorConexiones::conectar(Conexion* conexion)
{
    const QUrl url = conexion->url;
    const QString anfitrion = url.host(QUrl::FullyEncoded);
    if (conexion->tls)
        conexion->socket->connectToHostEncrypted(anfitrion, quint16(url.port(443)));
    else
        conexion->socket->connectToHost(anfitrion, quint16(url.port(80)));
}

void MotorConexiones::usar(Conexion* conexion, Trabajo* trabajo)
{
    conexion->trabajo = trabajo;
    conexion->inactividad->stop();
    trabajo->conexion = conexion;
    trabajo->en_conexion_reutilizada = conexion->reutilizada;
    trabajo->lector = std::make_unique<LectorRespuesta>(trabajo->encargo->peticion.limite_cuerpo);
    if (conexion->lista)
        enviar(conexion);
}

void MotorConexiones::preparada(Conexion* conexion)
{
    conexion->lista = true;
    if (conexion->trabajo) {
        senal_de_vida(conexion);
        enviar(conexion);
    }
}

void MotorConexiones::senal_de_vida(Conexion* conexion)
{
    if (conexion->trabajo)
        conexion->trabajo->vigilante->start();
}

void MotorConexiones::enviar(Conexion* conexion)
{
    Trabajo* trabajo = conexion->trabajo;
    conexion->socket->write(peticion_en_bytes(trabajo->encargo->peticion.url));
}

void MotorConexiones::datos(Conexion* conexion)
{
    conexion->entrada += conexion->socket->readAll();
    Trabajo* trabajo = conexion->trabajo;
    if (!trabajo) {
        // Nothing is owed on an idle connection: whatever comes makes it unusable.
        if (!conexion->entrada.isEmpty())
            cerrar(conexion);
        return;
    }
    // Only the real answer's bytes restart the wait; interim answers and trailer lines do not.
    const qint64 antes = trabajo->lector->progreso();
    trabajo->lector->consumir(conexion->entrada);
    if (trabajo->lector->progreso() > antes)
        trabajo->vigilante->start();
    revisar(trabajo);
}

// Ends the request when its answer is complete or has failed.
void MotorConexiones::revisar(Trabajo* trabajo)
{
    LectorRespuesta& lector = *trabajo->lector;
    Conexion* conexion = trabajo->conexion;
    if (lector.estado() == LectorRespuesta::Estado::Fallida) {
        RespuestaGet r = std::move(lector.respuesta());
        r.error = texto_error(trabajo, r);
        soltar(trabajo, false);
        terminar(trabajo, std::move(r));
        return;
    }
    if (lector.estado() != LectorRespuesta::Estado::Completa)
        return;
    // Bytes beyond the answer mean the server and we no longer agree on where answers
    // start: the connection goes.
    const bool sigue = lector.persistente() && conexion->entrada.isEmpty() &&
                       conexion->socket->state() == QAbstractSocket::ConnectedState;
    if (sigue && lector.inactividad_anunciada()) {
        // A little before the server's own limit, so that it is not closing just as a
        // request goes out.
        conexion->limite_inactividad = std::clamp<std::chrono::milliseconds>(
            *lector.inactividad_anunciada() - 1s, 500ms, INACTIVIDAD_MAXIMA);
    }
    RespuestaGet r = std::move(lector.respuesta());
    soltar(trabajo, sigue);
    terminar(trabajo, std::move(r));
}

QString MotorConexiones::texto_error(const Trabajo* trabajo, const RespuestaGet& fallida) const
{
    // The limit is ours, not the server's fault: its words stand alone.
    if (fallida.supera_limite)
        return fallida.error;
    return QStringLiteral("Error en la respuesta de %1: %2")
        .arg(trabajo->encargo->peticion.url.host(), fallida.error);
}

// Separates the request from its connection, which goes back to the pool or is closed.
void MotorConexiones::soltar(Trabajo* trabajo, bool devolver)
{
    Conexion* conexion = trabajo->conexion;
    trabajo->conexion = nullptr;
    trabajo->vigilante->stop();
    if (!conexion)
        return;
    conexion->trabajo = nullptr;
    if (devolver) {
        conexion->reutilizada = true;
        m_anfitriones[conexion->clave].libres.push_back(conexion);
        conexion->inactividad->start(conexion->limite_inactividad);
        pedir_servicio(conexion->clave);
    } else {
        cerrar(conexion);
    }
}

void MotorConexiones::terminada(Conexion* conexion, QAbstractSocket::SocketError error)
{
    Trabajo* trabajo = conexion->trabajo;
    if (!trabajo) {
        cerrar(conexion);
        return;
    }
    // What arrived before the end still counts.
    conexion->entrada += conexion->socket->readAll();
    LectorRespuesta& lector = *trabajo->lector;
    lector.consumir(conexion->entrada);
    if (lector.estado() == LectorRespuesta::Estado::Completa ||
        lector.estado() == LectorRespuesta::Estado::Fallida) {
        revisar(trabajo);
        return;
    }
    // A connection the server closed while it lay idle: the request never reached it, so
    // it goes out again on another connection.
    if (trabajo->en_conexion_reutilizada && !lector.recibio_algo()) {
        soltar(trabajo, false);
        trabajo->en_conexion_reutilizada = false;
        m_anfitriones[trabajo->clave].cola.push_front(trabajo);
        pedir_servicio(trabajo->clave);
        return;
    }
    if (error == QAbstractSocket::RemoteHostClosedError) {
        // Over TLS the server's close_notify tells its end from a cut; a back-end that reports
        // no alerts cannot tell them apart, and then the body's content has to.
        lector.fin_de_datos(!conexion->tls || conexion->cierre_anunciado
                                ? LectorRespuesta::Cierre::Ordenado
                            : tls_avisa_alertas() ? LectorRespuesta::Cierre::Cortado
                                                  : LectorRespuesta::Cierre::Inverificable);
        revisar(trabajo);
        return;
    }
    // Refused, unreachable, an untrusted certificate...: the system's words say it best.
    RespuestaGet r = std::move(lector.respuesta());
    r.cuerpo.clear();
    r.error = conexion->socket->errorString();
    soltar(trabajo, false);
    terminar(trabajo, std::move(r));
}

// A wait ran out (`total`: the bound of the whole request did): the request fails, whatever
// part of the answer came.
void MotorConexiones::agotado(Trabajo* trabajo, bool total)
{
    const PeticionGet& peticion = trabajo->encargo->peticion;
    RespuestaGet r = trabajo->lector ? std::move(trabajo->lector->respuesta()) : RespuestaGet{};
    r.cuerpo.clear();
    r.error = total
                  ? QStringLiteral("Tiempo total agotado: la respuesta de %1 no llegó entera en %2")
                        .arg(peticion.url.host(), texto_duracion(peticion.limite_total))
                  : QStringLiteral("Tiempo de espera agotado: %1 sin respuesta de %2")
                        .arg(texto_duracion(peticion.espera), peticion.url.host());
    soltar(trabajo, false);
    terminar(trabajo, std::move(r));
}

void MotorConexiones::terminar(Trabajo* trabajo, RespuestaGet respuesta)
{
    if (trabajo->conexion)
        soltar(trabajo, false);
    auto anfitrion = m_anfitriones.find(trabajo->clave);
    if (anfitrion != m_anfitriones.end())
        std::erase(anfitrion->second.cola, trabajo);
    // Taken out of the list, and gone at the end of this call.
    const auto propio = std::find_if(m_trabajos.begin(), m_trabajos.end(),
                                     [trabajo](const auto& t) { return t.get() == trabajo; });
    Q_ASSERT(propio != m_trabajos.end());
    const std::unique_ptr<Trabajo> terminado = std::move(*propio);
    m_trabajos.erase(propio);
    terminado->encargo->entregar(std::move(respuesta));
    // This may run inside the watchdog's own signal, which is why it goes later.
    terminado->vigilante->stop();
    QObject::disconnect(terminado->vigilante.get(), nullptr, this, nullptr);
    if (terminado->plazo) {
        terminado->plazo->stop();
        QObject::disconnect(terminado->plazo.get(), nullptr, this, nullptr);
    }
}

void MotorConexiones::cerrar(Conexion* conexion)
{
    if (conexion->trabajo)
        conexion->trabajo->conexion = nullptr;
    // Taken from its host's entry, and gone at the end of this call.
    std::unique_ptr<Conexion> cerrada;
    auto it = m_anfitriones.find(conexion->clave);
    if (it != m_anfitriones.end()) {
        Anfitrion& anfitrion = it->second;
        std::erase(anfitrion.libres, conexion);
        const auto propia = std::find_if(anfitrion.conexiones.begin(), anfitrion.conexiones.end(),
                                         [conexion](const auto& c) { return c.get() == conexion; });
        if (propia != anfitrion.conexiones.end()) {
            cerrada = std::move(*propia);
            anfitrion.conexiones.erase(propia);
        }
    }
    Q_ASSERT(cerrada);
    // Signals off first: closing must not report back into a pool that is changing.
    QObject::disconnect(conexion->socket.get(), nullptr, this, nullptr);
    conexion->socket->abort();
    conexion->inactividad->stop();
    // Its place may go to a queued request, or its host may have nothing left.
    pedir_servicio(conexion->clave);
}

} // namespace velmora::http
