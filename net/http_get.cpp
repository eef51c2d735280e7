#include "net/http_get.h"

#include "net/http_connection_pool.h"

#include <QElapsedTimer>

namespace velmora {

namespace {

// Enough for any sensible chain of redirects; more means a loop.
constexpr int MAXIMO_REDIRECCIONES = 10;

bool es_http(const QUrl& url)
{
    const QString esquema = url.scheme().toLower();
    return esquema == QLatin1String("http") || esquema == QLatin1String("https");
}

bool es_redireccion(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

RespuestaHttp http_get(const Settings& settings, const QUrl& url, const LimitesGet& limites)
{
    RespuestaHttp respuesta;
    if (!url.isValid() || !es_http(url) || url.host().isEmpty()) {
        respuesta.error = QStringLiteral("URL no válida: %1").arg(url.toDisplayString());
        return respuesta;
    }

    // Redirects are followed here, one request at a time, each on the pool; the overall bound
    // is shared by all of them.
    QElapsedTimer reloj;
    reloj.start();
    QUrl url_actual = url;
    for (int redirecciones = 0;; ++redirecciones) {
        http::PeticionGet peticion{url_actual, settings.extra_ca_certificates, limites.espera,
                                   limites.cuerpo};
        if (limites.total > std::chrono::milliseconds{0}) {
            // At least a millisecond, so that a redirect that used the whole bound still ends
            // with the bound's own error.
            peticion.limite_total =
                std::max(limites.total - std::chrono::milliseconds{reloj.elapsed()},
                         std::chrono::milliseconds{1});
        }
        http::RespuestaGet r = http::enviar_get(peticion, limites.cancelada);
        respuesta.status = r.status;
        if (!r.error.isEmpty()) {
            respuesta.error = r.error;
            respuesta.cancelada = r.cancelada;
            return respuesta;
        }
        if (respuesta.status >= 400 && respuesta.status <= 599) {
            const QString razon = QString::fromLatin1(r.razon);
            // One arg() call, so that a '%' in the server's reason phrase is never taken for a
            // place-holder.
            respuesta.error = QStringLiteral("Error HTTP %1%2 en %3")
                                  .arg(QString::number(respuesta.status),
                                       razon.isEmpty() ? QString() : QLatin1Char(' ') + razon,
                                       url_actual.toDisplayString());
            return respuesta;
        }
        if (!es_redireccion(respuesta.status)) {
            respuesta.body = std::move(r.cuerpo);
            respuesta.cuerpo_hasta_cierre = r.hasta_cierre;
            return respuesta;
        }

        if (r.ubicacion.isEmpty()) {
            respuesta.error =
                QStringLiteral("Redirección %1 sin destino desde %2")
                    .arg(QString::number(respuesta.status), url_actual.toDisplayString());
            return respuesta;
        }
        const QUrl destino = url_actual.resolved(QUrl::fromEncoded(r.ubicacion));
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
