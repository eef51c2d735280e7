#pragma once

#include "net/http_exchange.h"

#include <QAbstractSocket>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QSslConfiguration>
#include <QString>

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace velmora::http {

// The connections of the pool and the requests they carry. Lives on the pool's thread, and
// everything it does happens there: it opens connections, reuses idle ones, queues requests
// beyond the connections allowed per host, watches each request's time limit and hands every
// request its one answer. The answers' framing is the response reader's.
class MotorConexiones final : public QObject
{
public:
    MotorConexiones();
    ~MotorConexiones() override;

    // Takes one request; its answer goes to `encargo` when it ends, however it ends.
    void encargar(const std::shared_ptr<Encargo>& encargo);

    // Ends the request of `encargo` now, as cancelled by its asker, and closes its connection;
    // nothing when it has ended already.
    void cancelar(const std::shared_ptr<Encargo>& encargo);

    // Fails every request still open and closes every connection.
    void cerrar_todo();

    // Hosts the engine keeps anything for. A host is forgotten once it has no connection and
    // no request, so a long session that visits many hosts does not keep them all.
    std::size_t anfitriones_guardados() const { return m_anfitriones.size(); }

private:
    struct Conexion;
    struct Trabajo;

    // The requests waiting for a connection and the connections of one scheme, host, port and
    // set of trusted certificates. Trust is part of the key: a connection verified against
    // extra certificates must never carry a request that does not trust them.
    struct Anfitrion
    {
        std::vector<std::unique_ptr<Conexion>> conexiones;
        std::vector<Conexion*> libres; // the most recently used last
        std::deque<Trabajo*> cola;
    };

    const QSslConfiguration& configuracion_tls(const QByteArray& confianza,
                                               const QList<QByteArray>& ca_extra);
    void asignar(Trabajo* trabajo);
    void pedir_servicio(const QString& clave);
    void atender_colas();
    Conexion* abrir(Trabajo* trabajo);
    void conectar(Conexion* conexion);
    void usar(Conexion* conexion, Trabajo* trabajo);
    void preparada(Conexion* conexion);
    void senal_de_vida(Conexion* conexion);
    void enviar(Conexion* conexion);
    void datos(Conexion* conexion);
    void revisar(Trabajo* trabajo);
    QString texto_error(const Trabajo* trabajo, const RespuestaGet& fallida) const;
    void soltar(Trabajo* trabajo, bool devolver);
    void terminada(Conexion* conexion, QAbstractSocket::SocketError error);
    void agotado(Trabajo* trabajo, bool total);
    void terminar(Trabajo* trabajo, RespuestaGet respuesta);
    void cerrar(Conexion* conexion);

    // Ordered by key, so that references stay valid while requests are added. Entries go only
    // in atender_colas and cerrar_todo, never under a caller that holds one.
    std::map<QString, Anfitrion> m_anfitriones;
    // By the fingerprint of the extra certificates, the one that also tells hosts apart.
    QHash<QByteArray, QSslConfiguration> m_tls;
    std::vector<std::unique_ptr<Trabajo>> m_trabajos; // in the order they came
    // Hosts whose queue may move, or whose entry may go, once control is back in the event loop.
    QSet<QString> m_por_atender;
    bool m_servicio_pedido = false; // a call to atender_colas is on its way
    bool m_cerrando = false;
};

} // namespace velmora::http
