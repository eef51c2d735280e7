// velmora-catalogue: serves a folder of art pictures to the program in the catalogue's format.
#include "tools/catalogue_server/catalogue.h"
#include "tools/catalogue_server/server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTextStream>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace velmora::catalogue;

namespace {

#ifdef Q_OS_UNIX
int signal_pipe[2] = {-1, -1};

void on_signal(int number)
{
    const char byte = char(number);
    [[maybe_unused]] auto written = ::write(signal_pipe[0], &byte, 1);
}
#endif

int fail(const QString& text)
{
    QTextStream(stderr) << "velmora-catalogue: " << text << '\n';
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-catalogue"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Serves a folder of art pictures named CODE_anything.ext (for example "
                       "SLUS_200.62_COV.jpg) as the catalogue the program reads."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("Folder of pictures."));
    const QCommandLineOption address({QStringLiteral("a"), QStringLiteral("address")},
                                     QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                     QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port({QStringLiteral("p"), QStringLiteral("port")},
                                  QStringLiteral("Port (default 8080; 0 picks a free one)."),
                                  QStringLiteral("port"), QStringLiteral("8080"));
    const QCommandLineOption base(
        QStringLiteral("base-url"),
        QStringLiteral("Scheme and host that start the picture links, when clients reach the "
                       "server under another name (a proxy, a CDN)."),
        QStringLiteral("url"));
    const QCommandLineOption cert(QStringLiteral("cert"),
                                  QStringLiteral("PEM certificate: serve HTTPS."),
                                  QStringLiteral("file"));
    const QCommandLineOption key(QStringLiteral("key"),
                                 QStringLiteral("PEM private key of the certificate."),
                                 QStringLiteral("file"));
    const QCommandLineOption verbose({QStringLiteral("v"), QStringLiteral("verbose")},
                                     QStringLiteral("Print every request and its server time."));
    parser.addOptions({address, port, base, cert, key, verbose});
    parser.process(app);

    if (parser.positionalArguments().size() != 1)
        return fail(QStringLiteral("give exactly one folder (see --help)"));
    const QString folder = parser.positionalArguments().constFirst();
    if (!QFileInfo(folder).isDir())
        return fail(QStringLiteral("not a folder: %1").arg(folder));

    QHostAddress host;
    if (!host.setAddress(parser.value(address)))
        return fail(QStringLiteral("not an address: %1").arg(parser.value(address)));
    bool port_ok = false;
    const uint wanted_port = parser.value(port).toUInt(&port_ok);
    if (!port_ok || wanted_port > 65535)
        return fail(QStringLiteral("not a port: %1").arg(parser.value(port)));
    const bool https = parser.isSet(cert) || parser.isSet(key);
    if (https && !(parser.isSet(cert) && parser.isSet(key)))
        return fail(QStringLiteral("HTTPS needs both --cert and --key"));

    Index index(folder);
    Server server(index, QString());
    server.set_verbose(parser.isSet(verbose));

    if (https) {
        if (!QSslSocket::supportsSsl())
            return fail(QStringLiteral("this Qt has no TLS backend"));
        QFile cert_file(parser.value(cert));
        QFile key_file(parser.value(key));
        if (!cert_file.open(QIODevice::ReadOnly) || !key_file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read the certificate or the key"));
        const QSslCertificate certificate(&cert_file, QSsl::Pem);
        QSslKey private_key(&key_file, QSsl::Rsa, QSsl::Pem);
        if (private_key.isNull()) {
            key_file.seek(0);
            private_key = QSslKey(&key_file, QSsl::Ec, QSsl::Pem);
        }
        if (certificate.isNull() || private_key.isNull())
            return fail(QStringLiteral("the certificate or the key is not valid PEM"));
        server.sslSetup(certificate, private_key);
    }

    const quint16 bound = server.listen(host, quint16(wanted_port));
    if (bound == 0)
        return fail(QStringLiteral("cannot listen on %1:%2").arg(host.toString()).arg(wanted_port));

    QString origin = parser.value(base);
    if (origin.isEmpty()) {
        const QString shown = host.protocol() == QAbstractSocket::IPv6Protocol
                                  ? QLatin1Char('[') + host.toString() + QLatin1Char(']')
                                  : host.toString();
        origin = QStringLiteral("%1://%2:%3")
                     .arg(https ? QStringLiteral("https") : QStringLiteral("http"), shown)
                     .arg(bound);
    }
    server.set_base_url(origin);

    // Re-read the folder when its entries change (debounced: a copy of many files is one event)
    // and on SIGHUP, for changes a watcher cannot see (network folders, edits in place).
    QTimer reread_soon;
    reread_soon.setSingleShot(true);
    reread_soon.setInterval(300);
    QObject::connect(&reread_soon, &QTimer::timeout, [&index] {
        index.reread();
        QTextStream(stdout) << "velmora-catalogue: " << index.size() << " pictures\n" << Qt::flush;
    });
    QFileSystemWatcher watcher({index.folder()});
    QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &reread_soon,
                     qOverload<>(&QTimer::start));
#ifdef Q_OS_UNIX
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_pipe) == 0) {
        auto* notifier = new QSocketNotifier(signal_pipe[1], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, [&] {
            char number = 0;
            if (::read(signal_pipe[1], &number, 1) != 1)
                return;
            if (number == SIGHUP)
                reread_soon.start(0);
            else
                QCoreApplication::quit();
        });
        struct sigaction action = {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGHUP, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    }
#endif

    QTextStream(stdout) << "velmora-catalogue: " << index.size() << " pictures from "
                        << index.folder() << " at " << origin << "/api.php?juego=CODE\n"
                        << Qt::flush;
    return app.exec();
}
