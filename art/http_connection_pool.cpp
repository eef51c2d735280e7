#include "art/http_connection_pool.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QHash>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>

namespace velmora::http {

namespace {

using namespace std::chrono_literals;

// An honest agent, so the catalogue's operators can tell who is calling.
constexpr auto AGENTE_USUARIO = "VelmoraForPS2/2.1";

// Far beyond any real status line and header fields; a server that sends more is broken.
constexpr qsizetype LIMITE_CABECERA = 64 * 1024;

QString texto_duracion(std::chrono::milliseconds duracion)
{
    if (duracion.count() % 1000 == 0)
        return QStringLiteral("%1 s").arg(duracion.count() / 1000);
    return QStringLiteral("%1 ms").arg(duracion.count());
}

// The comma-separated tokens of a field's values, trimmed and lower-cased.
QList<QByteArray> fichas(const QList<QByteArray>& valores)
{
    QList<QByteArray> resultado;
    for (const QByteArray& valor : valores) {
        for (const QByteArray& ficha : valor.split(',')) {
            const QByteArray limpia = ficha.trimmed().toLower();
            if (!limpia.isEmpty())
                resultado.append(limpia);
        }
    }
    return resultado;
}

// Reads one answer from the bytes of a connection, as they come. The body's end is where its
// framing says: the Content-Length, the last chunk, or (with neither) the connection's end.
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
    bool recibio_algo() const { return m_recibio_algo; }
    // The connection may carry another request once this answer is complete.
    bool persistente() const { return m_persistente; }
    // The keep-alive time-out the server announced, if any.
    std::optional<std::chrono::seconds> inactividad_anunciada() const { return m_inactividad; }
    RespuestaGet& respuesta() { return m_respuesta; }

    // Takes from the front of `entrada` the bytes that belong to this answer.
    void consumir(QByteArray& entrada)
    {
        if (!entrada.isEmpty())
            m_recibio_algo = true;
        while (!entrada.isEmpty() || m_estado == Estado::Cuerpo) {
            const Estado antes = m_estado;
            const qsizetype tamano_antes = entrada.size();
            if (m_estado == Estado::Cabecera)
                leer_cabecera(entrada);
            else if (m_estado == Estado::Cuerpo)
                leer_cuerpo(entrada);
            if (m_estado == Estado::Completa || m_estado == Estado::Fallida)
                return;
            if (m_estado == antes && entrada.size() == tamano_antes)
                return; // needs more bytes
        }
    }

    // No byte will come after those already given.
    void fin_de_datos()
    {
        if (m_estado == Estado::Cuerpo && m_encuadre == Encuadre::HastaCierre) {
            m_respuesta.hasta_cierre = true;
            m_estado = Estado::Completa;
            return;
        }
        if (m_estado == Estado::Cabecera) {
            fallar(QStringLiteral("la conexión se cerró antes de la respuesta"));
        } else if (m_estado == Estado::Cuerpo && m_encuadre == Encuadre::Longitud) {
            fallar(
                QStringLiteral("respuesta incompleta: llegaron %1 de %2 bytes")
                    .arg(QString::number(m_respuesta.cuerpo.size()), QString::number(m_longitud)));
        } else if (m_estado == Estado::Cuerpo) {
            fallar(QStringLiteral("respuesta incompleta: la conexión se cerró antes del último "
                                  "fragmento"));
        }
    }

    void fallar(const QString& error)
    {
        m_estado = Estado::Fallida;
        m_respuesta.error = error;
        m_respuesta.cuerpo.clear();
    }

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

    // The next line of `entrada` without its line end, or no value when it has not all come.
    std::optional<QByteArray> tomar_linea(QByteArray& entrada, qsizetype limite)
    {
        const qsizetype fin = entrada.indexOf('\n');
        if (fin < 0) {
            if (entrada.size() > limite)
                fallar(QStringLiteral("línea demasiado larga en la respuesta"));
            return std::nullopt;
        }
        QByteArray linea = entrada.left(fin);
        entrada.remove(0, fin + 1);
        if (linea.endsWith('\r'))
            linea.chop(1);
        return linea;
    }

    void leer_cabecera(QByteArray& entrada)
    {
        // The whole header first, so that a field is never read from half a line.
        qsizetype fin = -1;
        for (qsizetype inicio = 0;;) {
            const qsizetype salto = entrada.indexOf('\n', inicio);
            if (salto < 0)
                break;
            const qsizetype largo = salto - inicio;
            if (largo == 0 || (largo == 1 && entrada.at(inicio) == '\r')) {
                if (inicio > 0) {
                    fin = salto + 1;
                    break;
                }
            }
            inicio = salto + 1;
        }
        if (fin < 0) {
            if (entrada.size() > LIMITE_CABECERA)
                fallar(QStringLiteral("cabecera de respuesta demasiado larga"));
            return;
        }
        const QByteArray cabecera = entrada.left(fin);
        entrada.remove(0, fin);
        interpretar_cabecera(cabecera);
    }

    void interpretar_cabecera(const QByteArray& cabecera)
    {
        QList<QByteArray> lineas = cabecera.split('\n');
        for (QByteArray& linea : lineas) {
            if (linea.endsWith('\r'))
                linea.chop(1);
        }
        const QByteArray& estado = lineas.value(0);
        // HTTP/1.x SP three digits [SP reason]
        if (!estado.startsWith("HTTP/1.") || estado.size() < 12 || estado.at(8) != ' ' ||
            (estado.size() > 12 && estado.at(12) != ' ')) {
            fallar(QStringLiteral("línea de estado no válida"));
            return;
        }
        bool numero = false;
        const int status = estado.mid(9, 3).toInt(&numero);
        if (!numero || status < 100) {
            fallar(QStringLiteral("línea de estado no válida"));
            return;
        }
        const bool http10 = estado.at(7) == '0';

        QHash<QByteArray, QList<QByteArray>> campos;
        for (qsizetype i = 1; i < lineas.size(); ++i) {
            const QByteArray& linea = lineas.at(i);
            if (linea.isEmpty())
                continue;
            const qsizetype dos_puntos = linea.indexOf(':');
            // A line folded onto the one before is obsolete and ambiguous: refused.
            if (dos_puntos <= 0 || linea.at(0) == ' ' || linea.at(0) == '\t') {
                fallar(QStringLiteral("campo de cabecera no válido"));
                return;
            }
            campos[linea.left(dos_puntos).trimmed().toLower()].append(
                linea.mid(dos_puntos + 1).trimmed());
        }

        // An interim answer (such as 100 Continue or 103 Early Hints) precedes the real one.
        if (status < 200) {
            if (status == 101)
                fallar(QStringLiteral("el servidor quiso cambiar de protocolo"));
            return;
        }

        m_respuesta.status = status;
        m_respuesta.razon = estado.mid(13);
        m_respuesta.ubicacion = campos.value("location").value(0);

        const QList<QByteArray> conexion = fichas(campos.value("connection"));
        m_persistente = http10 ? conexion.contains("keep-alive") : !conexion.contains("close");
        for (const QByteArray& parametro : fichas(campos.value("keep-alive"))) {
            if (parametro.startsWith("timeout=")) {
                bool ok = false;
                const qint64 segundos = parametro.mid(8).toLongLong(&ok);
                if (ok && segundos >= 0)
                    m_inactividad = std::chrono::seconds(segundos);
            }
        }

        // Pictures and catalogue answers are asked for as they are; a body compressed anyway
        // would be saved or read as garbage.
        for (const QByteArray& codificacion : fichas(campos.value("content-encoding"))) {
            if (codificacion != "identity") {
                fallar(QStringLiteral("contenido codificado como %1 sin pedirlo")
                           .arg(QString::fromLatin1(codificacion)));
                return;
            }
        }

        if (status == 204 || status == 304) {
            m_estado = Estado::Completa;
            return;
        }

        const QList<QByteArray> transferencia = fichas(campos.value("transfer-encoding"));
        if (!transferencia.isEmpty()) {
            if (transferencia != QList<QByteArray>{"chunked"}) {
                fallar(QStringLiteral("codificación de transferencia no admitida"));
                return;
            }
            // With both, the length is not to be trusted, and neither is what follows the
            // answer on this connection.
            if (campos.contains("content-length"))
                m_persistente = false;
            m_encuadre = Encuadre::Fragmentos;
            m_estado = Estado::Cuerpo;
            return;
        }

        if (campos.contains("content-length")) {
            std::optional<qint64> longitud;
            for (const QByteArray& valor : fichas(campos.value("content-length"))) {
                bool ok = false;
                const qint64 n = valor.toLongLong(&ok);
                const bool digitos = std::all_of(valor.cbegin(), valor.cend(),
                                                 [](char c) { return c >= '0' && c <= '9'; });
                if (!ok || !digitos || (longitud && *longitud != n)) {
                    fallar(QStringLiteral("Content-Length no válido"));
                    return;
                }
                longitud = n;
            }
            if (!longitud) {
                fallar(QStringLiteral("Content-Length no válido"));
                return;
            }
            if (*longitud > m_limite) {
                fallar(texto_limite());
                return;
            }
            m_longitud = *longitud;
            m_encuadre = Encuadre::Longitud;
            m_estado = m_longitud == 0 ? Estado::Completa : Estado::Cuerpo;
            return;
        }

        m_encuadre = Encuadre::HastaCierre;
        m_persistente = false;
        m_estado = Estado::Cuerpo;
    }

    QString texto_limite() const
    {
        return QStringLiteral("La respuesta supera el límite de %1 bytes").arg(m_limite);
    }

    // Moves up to `n` bytes of `entrada` to the body.
    qint64 tomar_cuerpo(QByteArray& entrada, qint64 n)
    {
        const qsizetype tomados = qsizetype(std::min<qint64>(n, entrada.size()));
        m_respuesta.cuerpo.append(entrada.constData(), tomados);
        entrada.remove(0, tomados);
        return tomados;
    }

    void leer_cuerpo(QByteArray& entrada)
    {
        switch (m_encuadre) {
        case Encuadre::Longitud:
            tomar_cuerpo(entrada, m_longitud - m_respuesta.cuerpo.size());
            if (m_respuesta.cuerpo.size() == m_longitud)
                m_estado = Estado::Completa;
            return;
        case Encuadre::HastaCierre:
            tomar_cuerpo(entrada, entrada.size());
            if (m_respuesta.cuerpo.size() > m_limite)
                fallar(texto_limite());
            return;
        case Encuadre::Fragmentos:
            leer_fragmentos(entrada);
            return;
        }
    }

    void leer_fragmentos(QByteArray& entrada)
    {
        while (m_estado == Estado::Cuerpo && !entrada.isEmpty()) {
            switch (m_paso) {
            case PasoFragmento::Tamano: {
                const std::optional<QByteArray> linea = tomar_linea(entrada, 1024);
                if (!linea)
                    return;
                // Extensions after ';' mean nothing to us.
                const qsizetype extension = linea->indexOf(';');
                const QByteArray cifras =
                    (extension < 0 ? *linea : linea->left(extension)).trimmed();
                bool ok = false;
                const qint64 tamano = cifras.toLongLong(&ok, 16);
                const bool hexadecimal = !cifras.isEmpty() && cifras.size() <= 15 &&
                                         std::all_of(cifras.cbegin(), cifras.cend(), [](char c) {
                                             return (c >= '0' && c <= '9') ||
                                                    (c >= 'a' && c <= 'f') ||
                                                    (c >= 'A' && c <= 'F');
                                         });
                if (!ok || !hexadecimal) {
                    fallar(QStringLiteral("tamaño de fragmento no válido"));
                    return;
                }
                if (tamano == 0) {
                    m_paso = PasoFragmento::Remolque;
                } else if (m_respuesta.cuerpo.size() + tamano > m_limite) {
                    fallar(texto_limite());
                    return;
                } else {
                    m_restante_fragmento = tamano;
                    m_paso = PasoFragmento::Datos;
                }
                break;
            }
            case PasoFragmento::Datos:
                m_restante_fragmento -= tomar_cuerpo(entrada, m_restante_fragmento);
                if (m_restante_fragmento == 0)
                    m_paso = PasoFragmento::FinDatos;
                break;
            case PasoFragmento::FinDatos: {
                const std::optional<QByteArray> linea = tomar_linea(entrada, 2);
                if (!linea)
                    return;
                if (!linea->isEmpty()) {
                    fallar(QStringLiteral("fragmento más largo de lo anunciado"));
                    return;
                }
                m_paso = PasoFragmento::Tamano;
                break;
            }
            case PasoFragmento::Remolque: {
                // Trailer fields are read past; an empty line ends the answer.
                const std::optional<QByteArray> linea = tomar_linea(entrada, LIMITE_CABECERA);
                if (!linea)
                    return;
                if (linea->isEmpty())
                    m_estado = Estado::Completa;
                break;
            }
            }
        }
    }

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

// What the asking thread and the pool's thread share about one request.
struct Encargo
{
    PeticionGet peticion;
    QMutex mutex;
    bool listo = false;
    RespuestaGet respuesta;
    QEventLoop* bucle = nullptr; // the asker's, while it waits

    void entregar(RespuestaGet r)
    {
        QMutexLocker cerrojo(&mutex);
        respuesta = std::move(r);
        listo = true;
        if (bucle)
            QMetaObject::invokeMethod(bucle, &QEventLoop::quit, Qt::QueuedConnection);
    }
};

struct Trabajo;

// One connection of the pool.
struct Conexion
{
    QString clave;
    QUrl url; // where it connects: scheme, host and port of the request that opened it
    bool tls = false;
    QSslSocket* socket = nullptr;
    QByteArray entrada;       // bytes read and not yet taken by an answer
    bool lista = false;       // connected, and encrypted when it is https
    bool reutilizada = false; // it has carried a whole answer before
    Trabajo* trabajo = nullptr;
    QTimer* inactividad = nullptr;
    std::chrono::milliseconds limite_inactividad = INACTIVIDAD_MAXIMA;
};

// One request while the pool's thread works on it.
struct Trabajo
{
    std::shared_ptr<Encargo> encargo;
    QString clave;
    Conexion* conexion = nullptr;
    bool en_conexion_reutilizada = false;
    std::unique_ptr<LectorRespuesta> lector;
    QTimer* vigilante = nullptr;
};

// The requests waiting for a connection and the connections of one scheme, host, port and
// set of trusted certificates. Trust is part of the key: a connection verified against extra
// certificates must never carry a request that does not trust them.
struct Anfitrion
{
    QList<Conexion*> conexiones;
    QList<Conexion*> libres; // the most recently used last
    std::deque<Trabajo*> cola;
};

// Lives on the pool's thread; everything it does happens there.
class Motor final : public QObject
{
public:
    void encargar(const std::shared_ptr<Encargo>& encargo)
    {
        auto* trabajo = new Trabajo;
        trabajo->encargo = encargo;
        trabajo->clave = clave_de(encargo->peticion);
        trabajo->vigilante = new QTimer(this);
        trabajo->vigilante->setSingleShot(true);
        trabajo->vigilante->setInterval(std::max(encargo->peticion.espera, 1ms));
        QObject::connect(trabajo->vigilante, &QTimer::timeout, this,
                         [this, trabajo] { tiempo_agotado(trabajo); });
        m_trabajos.append(trabajo);
        asignar(trabajo);
    }

    // Fails every request still open and closes every connection.
    void cerrar_todo()
    {
        // Ending one request must not hand a waiting one a new connection meanwhile.
        m_cerrando = true;
        while (!m_trabajos.isEmpty()) {
            RespuestaGet r;
            r.error = QStringLiteral("Petición interrumpida: el programa se está cerrando");
            terminar(m_trabajos.constFirst(), std::move(r));
        }
        const auto anfitriones = m_anfitriones;
        for (const Anfitrion& anfitrion : anfitriones) {
            for (Conexion* conexion : anfitrion.conexiones)
                cerrar(conexion);
        }
        m_anfitriones.clear();
    }

private:
    static QString clave_de(const PeticionGet& peticion)
    {
        const QUrl& url = peticion.url;
        const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        QCryptographicHash huella(QCryptographicHash::Sha256);
        for (const QByteArray& pem : peticion.ca_extra) {
            huella.addData(QByteArray::number(pem.size()) + ':');
            huella.addData(pem);
        }
        return QStringLiteral("%1://%2:%3|%4")
            .arg(tls ? QStringLiteral("https") : QStringLiteral("http"),
                 url.host(QUrl::FullyEncoded).toLower(), QString::number(url.port(tls ? 443 : 80)),
                 QString::fromLatin1(huella.result().toHex()));
    }

    const QSslConfiguration& configuracion_tls(const QList<QByteArray>& ca_extra)
    {
        const QString clave = QString::fromLatin1(
            QCryptographicHash::hash(ca_extra.join('\n'), QCryptographicHash::Sha256).toHex());
        auto it = m_tls.find(clave);
        if (it != m_tls.end())
            return *it;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        if (!ca_extra.isEmpty()) {
            // Extra CAs join the system's for these connections only; nothing global changes.
            // Reading the system's store takes a noticeable fraction of a second; once is enough.
            static const QList<QSslCertificate> del_sistema =
                QSslConfiguration::systemCaCertificates();
            QList<QSslCertificate> autoridades = del_sistema;
            for (const QByteArray& pem : ca_extra)
                autoridades += QSslCertificate::fromData(pem, QSsl::Pem);
            tls.setCaCertificates(autoridades);
        }
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        return *m_tls.insert(clave, tls);
    }

    void asignar(Trabajo* trabajo)
    {
        Anfitrion& anfitrion = m_anfitriones[trabajo->clave];
        while (!anfitrion.libres.isEmpty()) {
            Conexion* conexion = anfitrion.libres.takeLast();
            if (conexion->socket->state() == QAbstractSocket::ConnectedState &&
                conexion->entrada.isEmpty() && conexion->socket->bytesAvailable() == 0) {
                usar(conexion, trabajo);
                return;
            }
            cerrar(conexion);
        }
        if (anfitrion.conexiones.size() < CONEXIONES_POR_ANFITRION) {
            Conexion* conexion = abrir(trabajo);
            usar(conexion, trabajo);
            // Last: a failure reported at once goes through the request's own road, which may
            // already end it here.
            conectar(conexion);
            return;
        }
        anfitrion.cola.push_back(trabajo);
    }

    void atender_cola(const QString& clave)
    {
        if (m_cerrando)
            return;
        auto it = m_anfitriones.find(clave);
        while (it != m_anfitriones.end() && !it->cola.empty() &&
               (!it->libres.isEmpty() || it->conexiones.size() < CONEXIONES_POR_ANFITRION)) {
            Trabajo* trabajo = it->cola.front();
            it->cola.pop_front();
            asignar(trabajo);
            it = m_anfitriones.find(clave);
        }
    }

    Conexion* abrir(Trabajo* trabajo)
    {
        const PeticionGet& peticion = trabajo->encargo->peticion;
        const QUrl& url = peticion.url;
        const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;

        auto* conexion = new Conexion;
        conexion->clave = trabajo->clave;
        conexion->tls = tls;
        conexion->socket = new QSslSocket(this);
        conexion->inactividad = new QTimer(this);
        conexion->inactividad->setSingleShot(true);
        m_anfitriones[trabajo->clave].conexiones.append(conexion);

        QSslSocket* socket = conexion->socket;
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
        QObject::connect(socket, &QIODevice::readyRead, this,
                         [this, conexion] { datos(conexion); });
        QObject::connect(socket, &QAbstractSocket::disconnected, this, [this, conexion] {
            terminada(conexion, QAbstractSocket::RemoteHostClosedError);
        });
        QObject::connect(
            socket, &QAbstractSocket::errorOccurred, this,
            [this, conexion](QAbstractSocket::SocketError error) { terminada(conexion, error); });
        QObject::connect(conexion->inactividad, &QTimer::timeout, this, [this, conexion] {
            if (!conexion->trabajo)
                cerrar(conexion);
        });

        if (tls)
            socket->setSslConfiguration(configuracion_tls(peticion.ca_extra));
        conexion->url = url;
        return conexion;
    }

    // Starts the connection; everything it reports, even at once, goes through its signals.
    void conectar(Conexion* conexion)
    {
        const QUrl url = conexion->url;
        const QString anfitrion = url.host(QUrl::FullyEncoded);
        if (conexion->tls)
            conexion->socket->connectToHostEncrypted(anfitrion, quint16(url.port(443)));
        else
            conexion->socket->connectToHost(anfitrion, quint16(url.port(80)));
    }

    void usar(Conexion* conexion, Trabajo* trabajo)
    {
        conexion->trabajo = trabajo;
        conexion->inactividad->stop();
        trabajo->conexion = conexion;
        trabajo->en_conexion_reutilizada = conexion->reutilizada;
        trabajo->lector =
            std::make_unique<LectorRespuesta>(trabajo->encargo->peticion.limite_cuerpo);
        trabajo->vigilante->start();
        if (conexion->lista)
            enviar(conexion);
    }

    void preparada(Conexion* conexion)
    {
        conexion->lista = true;
        if (conexion->trabajo)
            enviar(conexion);
    }

    void senal_de_vida(Conexion* conexion)
    {
        if (conexion->trabajo)
            conexion->trabajo->vigilante->start();
    }

    static QByteArray peticion_en_bytes(const QUrl& url)
    {
        QByteArray destino =
            url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
        if (!destino.startsWith('/'))
            destino.prepend('/');
        const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        QByteArray anfitrion = url.host(QUrl::FullyEncoded).toLatin1();
        if (anfitrion.contains(':'))
            anfitrion = '[' + anfitrion + ']';
        const int puerto = url.port(-1);
        if (puerto != -1 && puerto != (tls ? 443 : 80))
            anfitrion += ':' + QByteArray::number(puerto);
        return "GET " + destino + " HTTP/1.1\r\nHost: " + anfitrion +
               "\r\nUser-Agent: " + AGENTE_USUARIO +
               "\r\nAccept: */*\r\nAccept-Encoding: identity\r\n\r\n";
    }

    void enviar(Conexion* conexion)
    {
        Trabajo* trabajo = conexion->trabajo;
        trabajo->vigilante->start();
        conexion->socket->write(peticion_en_bytes(trabajo->encargo->peticion.url));
    }

    void datos(Conexion* conexion)
    {
        conexion->entrada += conexion->socket->readAll();
        Trabajo* trabajo = conexion->trabajo;
        if (!trabajo) {
            // Nothing is owed on an idle connection: whatever comes makes it unusable.
            if (!conexion->entrada.isEmpty())
                cerrar(conexion);
            return;
        }
        trabajo->vigilante->start();
        trabajo->lector->consumir(conexion->entrada);
        revisar(trabajo);
    }

    // Ends the request when its answer is complete or has failed.
    void revisar(Trabajo* trabajo)
    {
        LectorRespuesta& lector = *trabajo->lector;
        Conexion* conexion = trabajo->conexion;
        if (lector.estado() == LectorRespuesta::Estado::Fallida) {
            RespuestaGet r = std::move(lector.respuesta());
            r.error = texto_error(trabajo, r.error);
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

    QString texto_error(const Trabajo* trabajo, const QString& detalle) const
    {
        if (detalle.startsWith(QLatin1String("La respuesta supera el límite")))
            return detalle;
        return QStringLiteral("Error en la respuesta de %1: %2")
            .arg(trabajo->encargo->peticion.url.host(), detalle);
    }

    // Separates the request from its connection, which goes back to the pool or is closed.
    void soltar(Trabajo* trabajo, bool devolver)
    {
        Conexion* conexion = trabajo->conexion;
        trabajo->conexion = nullptr;
        trabajo->vigilante->stop();
        if (!conexion)
            return;
        conexion->trabajo = nullptr;
        if (devolver) {
            conexion->reutilizada = true;
            m_anfitriones[conexion->clave].libres.append(conexion);
            conexion->inactividad->start(conexion->limite_inactividad);
        } else {
            cerrar(conexion);
        }
        atender_cola(trabajo->clave);
    }

    void terminada(Conexion* conexion, QAbstractSocket::SocketError error)
    {
        Trabajo* trabajo = conexion->trabajo;
        if (!trabajo) {
            const QString clave = conexion->clave;
            cerrar(conexion);
            atender_cola(clave);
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
            Anfitrion& anfitrion = m_anfitriones[trabajo->clave];
            anfitrion.cola.push_front(trabajo);
            atender_cola(trabajo->clave);
            return;
        }
        if (error == QAbstractSocket::RemoteHostClosedError) {
            lector.fin_de_datos();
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

    void tiempo_agotado(Trabajo* trabajo)
    {
        const PeticionGet& peticion = trabajo->encargo->peticion;
        RespuestaGet r = trabajo->lector ? std::move(trabajo->lector->respuesta()) : RespuestaGet{};
        r.cuerpo.clear();
        r.error = QStringLiteral("Tiempo de espera agotado: %1 sin respuesta de %2")
                      .arg(texto_duracion(peticion.espera), peticion.url.host());
        soltar(trabajo, false);
        terminar(trabajo, std::move(r));
    }

    void terminar(Trabajo* trabajo, RespuestaGet respuesta)
    {
        if (trabajo->conexion)
            soltar(trabajo, false);
        auto it = m_anfitriones.find(trabajo->clave);
        if (it != m_anfitriones.end())
            std::erase(it->cola, trabajo);
        m_trabajos.removeOne(trabajo);
        trabajo->encargo->entregar(std::move(respuesta));
        // This may run inside the watchdog's own signal.
        trabajo->vigilante->stop();
        QObject::disconnect(trabajo->vigilante, nullptr, this, nullptr);
        trabajo->vigilante->deleteLater();
        delete trabajo;
    }

    void cerrar(Conexion* conexion)
    {
        if (conexion->trabajo)
            conexion->trabajo->conexion = nullptr;
        auto it = m_anfitriones.find(conexion->clave);
        if (it != m_anfitriones.end()) {
            it->conexiones.removeOne(conexion);
            it->libres.removeOne(conexion);
        }
        // Signals off first: closing must not report back into a pool that is changing.
        QObject::disconnect(conexion->socket, nullptr, this, nullptr);
        conexion->socket->abort();
        conexion->socket->deleteLater();
        conexion->inactividad->stop();
        conexion->inactividad->deleteLater();
        delete conexion;
    }

    QHash<QString, Anfitrion> m_anfitriones;
    QHash<QString, QSslConfiguration> m_tls;
    QList<Trabajo*> m_trabajos;
    bool m_cerrando = false;
};

// The pool's thread and its engine, started on first use and stopped when the application
// object goes (or the process ends without one).
struct Hilo
{
    QMutex mutex;
    QThread* hilo = nullptr;
    Motor* motor = nullptr;
    bool rutina_registrada = false;
    // Set once the pool has stopped: requests made later (by a worker still running while the
    // program ends) fail at once instead of starting a new thread.
    bool cerrado = false;

    ~Hilo() { detener(); }

    void detener()
    {
        QMutexLocker cerrojo(&mutex);
        cerrado = true;
        if (!hilo)
            return;
        QThread* aqui = QThread::currentThread();
        QMetaObject::invokeMethod(
            motor,
            [this, aqui] {
                motor->cerrar_todo();
                motor->moveToThread(aqui);
            },
            Qt::BlockingQueuedConnection);
        hilo->quit();
        hilo->wait();
        delete motor;
        delete hilo;
        motor = nullptr;
        hilo = nullptr;
    }
};

Hilo& hilo_del_pool()
{
    // Never destroyed: detached workers may still ask for it while the process winds down, and
    // a destroyed mutex would crash them there.
    static Hilo* unico = new Hilo;
    return *unico;
}

void detener_pool()
{
    hilo_del_pool().detener();
}

} // namespace

RespuestaGet enviar_get(const PeticionGet& peticion)
{
    auto encargo = std::make_shared<Encargo>();
    encargo->peticion = peticion;
    QEventLoop bucle;
    encargo->bucle = &bucle;

    {
        Hilo& h = hilo_del_pool();
        QMutexLocker cerrojo(&h.mutex);
        if (h.cerrado) {
            RespuestaGet cerrando;
            cerrando.error = QStringLiteral("el programa se está cerrando");
            return cerrando;
        }
        if (!h.hilo) {
            h.hilo = new QThread;
            h.hilo->setObjectName(QStringLiteral("velmora-http"));
            h.motor = new Motor;
            h.motor->moveToThread(h.hilo);
            h.hilo->start();
            if (!h.rutina_registrada && QCoreApplication::instance()) {
                // Connections are closed on the pool's own thread before Qt winds down.
                qAddPostRoutine(detener_pool);
                h.rutina_registrada = true;
            }
        }
        Motor* motor = h.motor;
        QMetaObject::invokeMethod(
            motor, [motor, encargo] { motor->encargar(encargo); }, Qt::QueuedConnection);
    }

    for (;;) {
        {
            QMutexLocker cerrojo(&encargo->mutex);
            if (encargo->listo) {
                encargo->bucle = nullptr;
                return std::move(encargo->respuesta);
            }
        }
        bucle.exec(QEventLoop::ExcludeUserInputEvents);
    }
}

} // namespace velmora::http
