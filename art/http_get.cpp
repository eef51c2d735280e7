#include "art/http_get.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace velmora {

namespace {

// An honest agent, so the catalogue's operators can tell who is calling.
constexpr auto AGENTE_USUARIO = "VelmoraForPS2/2.1";

// Enough for any sensible chain of redirects; more means a loop.
constexpr int MAXIMO_REDIRECCIONES = 10;

bool es_http(const QUrl& url)
{
    const QString esquema = url.scheme().toLower();
    return esquema == QLatin1String("http") || esquema == QLatin1String("https");
}

QString texto_duracion(std::chrono::milliseconds duracion)
{
    if (duracion.count() % 1000 == 0)
        return QStringLiteral("%1 s").arg(duracion.count() / 1000);
    return QStringLiteral("%1 ms").arg(duracion.count());
}

QNetworkRequest preparar_peticion(const Settings& settings, const QUrl& url,
                                  std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(AGENTE_USUARIO));
    // Redirects are followed here, one request at a time: Qt 6.4's own following sends the
    // next request several times over when the server closes each connection.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(int(std::max<qint64>(1, timeout.count())));

    if (!settings.extra_ca_certificates.isEmpty()) {
        // Extra CAs join the system's for this request only; nothing global changes, and
        // verification stays on.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Reading the system's store takes a noticeable fraction of a second; once is enough.
        static const QList<QSslCertificate> del_sistema = QSslConfiguration::systemCaCertificates();
        QList<QSslCertificate> autoridades = del_sistema;
        for (const QByteArray& pem : settings.extra_ca_certificates)
            autoridades += QSslCertificate::fromData(pem, QSsl::Pem);
        tls.setCaCertificates(autoridades);
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        request.setSslConfiguration(tls);
    }
    return request;
}

bool es_redireccion(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request without following redirects. `redireccion` is set when the answer is one.
struct Intento
{
    RespuestaHttp respuesta;
    std::optional<QUrl> redireccion;
};

Intento pedir_una_vez(QNetworkAccessManager& manager, const Settings& settings, const QUrl& url,
                      std::chrono::milliseconds timeout, qint64 limite_cuerpo)
{
    Intento intento;
    RespuestaHttp& respuesta = intento.respuesta;
    QNetworkReply* reply = manager.get(preparar_peticion(settings, url, timeout));

    // Why we cut the transfer ourselves, if we did; empty when Qt ended it.
    QString motivo_corte;
    const auto cortar = [&](const QString& motivo) {
        if (motivo_corte.isEmpty())
            motivo_corte = motivo;
        reply->abort();
    };

    // Our own watchdog besides the transfer timeout: it is restarted by every sign of life, so
    // it bounds the connection (including the TLS handshake) and each wait for data alike.
    QTimer vigilante;
    vigilante.setSingleShot(true);
    vigilante.setInterval(timeout);
    const QString texto_tiempo_agotado =
        QStringLiteral("Tiempo de espera agotado: %1 sin respuesta de %2")
            .arg(texto_duracion(timeout), url.host());
    QObject::connect(&vigilante, &QTimer::timeout, reply, [&] { cortar(texto_tiempo_agotado); });

    const QString texto_limite =
        QStringLiteral("La respuesta supera el límite de %1 bytes").arg(limite_cuerpo);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        vigilante.start();
        const QVariant largo = reply->header(QNetworkRequest::ContentLengthHeader);
        if (largo.isValid() && largo.toLongLong() > limite_cuerpo)
            cortar(texto_limite);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        vigilante.start();
        respuesta.body += reply->readAll();
        if (respuesta.body.size() > limite_cuerpo)
            cortar(texto_limite);
    });
    // Each step of the connection starts a wait of its own: connecting, the TLS handshake,
    // the request going out, then the answer.
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, reply,
                     [&] { vigilante.start(); });
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [&] { vigilante.start(); });
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [&] { vigilante.start(); });

    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) {
        vigilante.start();
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    vigilante.stop();

    if (reply->error() == QNetworkReply::NoError && motivo_corte.isEmpty())
        respuesta.body += reply->readAll();
    respuesta.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    if (!motivo_corte.isEmpty()) {
        respuesta.error = motivo_corte;
    } else if (respuesta.status >= 400 && respuesta.status <= 599) {
        const QString razon =
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        // One arg() call, so that a '%' in the server's reason phrase is never taken for a
        // place-holder.
        respuesta.error =
            QStringLiteral("Error HTTP %1%2 en %3")
                .arg(QString::number(respuesta.status),
                     razon.isEmpty() ? QString() : QLatin1Char(' ') + razon, url.toDisplayString());
    } else if (reply->error() == QNetworkReply::OperationCanceledError ||
               reply->error() == QNetworkReply::TimeoutError) {
        // Nobody but the transfer timeout cancels a request that we did not cut ourselves.
        respuesta.error = texto_tiempo_agotado;
    } else if (reply->error() != QNetworkReply::NoError) {
        respuesta.error = reply->errorString();
    } else if (es_redireccion(respuesta.status)) {
        const QByteArray destino = reply->rawHeader("Location");
        if (destino.isEmpty()) {
            respuesta.error = QStringLiteral("Redirección %1 sin destino desde %2")
                                  .arg(QString::number(respuesta.status), url.toDisplayString());
        } else {
            intento.redireccion = url.resolved(QUrl::fromEncoded(destino));
        }
    }
    if (!respuesta.ok() || intento.redireccion)
        respuesta.body.clear();

    delete reply;
    return intento;
}

} // namespace

RespuestaHttp http_get(const Settings& settings, const QUrl& url, std::chrono::milliseconds timeout,
                       qint64 limite_cuerpo)
{
    RespuestaHttp respuesta;
    if (!url.isValid() || !es_http(url) || url.host().isEmpty()) {
        respuesta.error = QStringLiteral("URL no válida: %1").arg(url.toDisplayString());
        return respuesta;
    }

    QNetworkAccessManager manager;
    QUrl url_actual = url;
    for (int redirecciones = 0;; ++redirecciones) {
        Intento intento = pedir_una_vez(manager, settings, url_actual, timeout, limite_cuerpo);
        if (!intento.redireccion)
            return intento.respuesta;

        const QUrl destino = *intento.redireccion;
        respuesta = intento.respuesta;
        if (redirecciones == MAXIMO_REDIRECCIONES) {
            respuesta.error =
                QStringLiteral("Demasiadas redirecciones desde %1").arg(url.toDisplayString());
            return respuesta;
        }
        if (!es_http(destino) || destino.host().isEmpty()) {
            respuesta.error =
                QStringLiteral("Redirección rechazada hacia %1").arg(destino.toDisplayString());
            return respuesta;
        }
        // A redirect never takes an encrypted request back to plain text.
        if (url_actual.scheme().toLower() == QLatin1String("https") &&
            destino.scheme().toLower() == QLatin1String("http")) {
            respuesta.error = QStringLiteral("Redirección rechazada de https a http: %1")
                                  .arg(destino.toDisplayString());
            return respuesta;
        }
        url_actual = destino;
    }
}

} // namespace velmora
