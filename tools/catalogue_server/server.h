#pragma once

#include "tools/catalogue_server/catalogue.h"

#include <QByteArray>
#include <QString>
#include <QtHttpServer/QAbstractHttpServer>

namespace velmora::catalogue {

// Answers the catalogue's two kinds of requests from an Index:
//   GET /api.php?juego=CODE  -> {"error": false, "artes": [URLs]} or {"error": true}
//   GET /art/<file name>     -> the picture itself
// Both with validators and Cache-Control, so that a cache in front can carry the load.
class Server : public QAbstractHttpServer
{
public:
    // `base_url` (scheme, host and port, no trailing slash) starts every picture link.
    Server(Index& index, QString base_url, QObject* parent = nullptr);

    void set_verbose(bool verbose) { verbose_ = verbose; }
    void set_base_url(QString base_url);

    // The body of the answer for a normalized code, and the newest picture's time (or the
    // index's when there is none).
    QByteArray api_json(const QString& code, QDateTime* newest = nullptr) const;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void answer_api(const QHttpServerRequest& request, QTcpSocket* socket, bool head);
    void answer_picture(const QHttpServerRequest& request, QTcpSocket* socket,
                        const QString& encoded_name, bool head);

    Index& index_;
    QString base_url_;
    bool verbose_ = false;
};

// The form of an HTTP date: Tue, 15 Nov 1994 08:12:31 GMT.
QByteArray http_date(const QDateTime& moment);

} // namespace velmora::catalogue
