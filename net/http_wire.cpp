#include "net/http_wire.h"

#include <QCryptographicHash>
#include <QSslCertificate>
#include <QSslSocket>

namespace velmora::http {

namespace {

// An honest agent, so the catalogue's operators can tell who is calling.
constexpr auto AGENTE_USUARIO = "VelmoraForPS2/2.1";

} // namespace

bool es_https(const QUrl& url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

QByteArray peticion_en_bytes(const QUrl& url)
{
    QByteArray destino =
        url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!destino.startsWith('/'))
        destino.prepend('/');
    QByteArray anfitrion = url.host(QUrl::FullyEncoded).toLatin1();
    if (anfitrion.contains(':'))
        anfitrion = '[' + anfitrion + ']';
    const int puerto = url.port(-1);
    if (puerto != -1 && puerto != (es_https(url) ? 443 : 80))
        anfitrion += ':' + QByteArray::number(puerto);
    return "GET " + destino + " HTTP/1.1\r\nHost: " + anfitrion +
           "\r\nUser-Agent: " + AGENTE_USUARIO +
           "\r\nAccept: */*\r\nAccept-Encoding: identity\r\n\r\n";
}

QByteArray huella_de_confianza(const QList<QByteArray>& ca_extra)
{
    QCryptographicHash huella(QCryptographicHash::Sha256);
    for (const QByteArray& pem : ca_extra) {
        huella.addData(QByteArray::number(pem.size()) + ':');
        huella.addData(pem);
    }
    return huella.result().toHex();
}

QString clave_de_anfitrion(const QUrl& url, const QByteArray& confianza)
{
    const bool tls = es_https(url);
    return QStringLiteral("%1://%2:%3|%4")
        .arg(tls ? QStringLiteral("https") : QStringLiteral("http"),
             url.host(QUrl::FullyEncoded).toLower(), QString::number(url.port(tls ? 443 : 80)),
             QString::fromLatin1(confianza));
}

QSslConfiguration configuracion_tls_con(const QList<QByteArray>& ca_extra)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!ca_extra.isEmpty()) {
        // Extra CAs join the system's for these connections only; nothing global changes.
        // Reading the system's store takes a noticeable fraction of a second; once is enough.
        static const QList<QSslCertificate> del_sistema = QSslConfiguration::systemCaCertificates();
        QList<QSslCertificate> autoridades = del_sistema;
        for (const QByteArray& pem : ca_extra)
            autoridades += QSslCertificate::fromData(pem, QSsl::Pem);
        tls.setCaCertificates(autoridades);
    }
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return tls;
}

bool tls_avisa_alertas()
{
    static const bool avisa = QSslSocket::isFeatureSupported(QSsl::SupportedFeature::Alerts);
    return avisa;
}

} // namespace velmora::http
