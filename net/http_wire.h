#pragma once

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

// A request as it goes out: its bytes, the key of the host and trust it travels under, and the
// TLS settings of its connection.
namespace velmora::http {

bool es_https(const QUrl& url);

// The GET of `url` as HTTP/1.1 bytes: origin-form target, Host (with the port only when it is
// not the scheme's own), our User-Agent, and no compression asked for.
QByteArray peticion_en_bytes(const QUrl& url);

// A fingerprint of the extra certificates a request trusts: each with its length before it, so
// that no two lists share one however their bytes run together.
QByteArray huella_de_confianza(const QList<QByteArray>& ca_extra);

// The pool keeps connections by scheme, host, port and trust: a connection verified against
// extra certificates must never carry a request that does not trust them.
QString clave_de_anfitrion(const QUrl& url, const QByteArray& confianza);

// Qt's defaults with peers verified, and the extra certificates beside the system's.
QSslConfiguration configuracion_tls_con(const QList<QByteArray>& ca_extra);

// Whether the TLS back-end reports the alerts it receives, the server's close_notify among
// them. Qt's Schannel back-end (Windows) reports none.
bool tls_avisa_alertas();

} // namespace velmora::http
