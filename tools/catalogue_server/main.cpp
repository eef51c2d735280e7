// velmora-catalogue: serves a folder of art pictures to the program in the catalogue's format.
#include "tools/catalogue_server/catalogue.h"
#include "tools/catalogue_server/server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHostAddress>
#include <QTextStream>
#include <QTimer>

#include <optional>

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

// The whole number an option gives, from `minimum` to `maximum`, or nothing.
std::optional<quint64> number_of(const QCommandLineParser& parser, const QCommandLineOption& option,
                                 quint64 minimum, quint64 maximum)
{
    bool ok = false;
    const quint64 n = parser.value(option).toULongLong(&ok);
    if (!ok || n < minimum || n > maximum)
        return std::nullopt;
    return n;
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
    const Limits defaults;
    const QCommandLineOption connections(
        QStringLiteral("connections"),
        QStringLiteral("Connections open at once (default %1); when all are taken, one "
                       "that has sent no request gives way to a newcomer.")
            .arg(defaults.connections),
        QStringLiteral("count"), QString::number(defaults.connections));
    const QCommandLineOption header_timeout(
        QStringLiteral("header-timeout"),
        QStringLiteral("Seconds a client has to send a request's headers, once connected or "
                       "after its idle time (default %1).")
            .arg(defaults.header_seconds),
        QStringLiteral("seconds"), QString::number(defaults.header_seconds));
    const QCommandLineOption idle_timeout(
        QStringLiteral("idle-timeout"),
        QStringLiteral("Seconds a connection may stay without traffic, kept alive between "
                       "requests or stalled (default %1).")
            .arg(defaults.idle_seconds),
        QStringLiteral("seconds"), QString::number(defaults.idle_seconds));
    const QCommandLineOption header_limit(
        QStringLiteral("header-limit"),
        QStringLiteral("Bytes one connection may take for its request line and headers "
                       "(default %1); larger requests are refused.")
            .arg(defaults.header_bytes),
        QStringLiteral("bytes"), QString::number(defaults.header_bytes));
    const QCommandLineOption threads(
        QStringLiteral("threads"),
        QStringLiteral("Answering threads (default 0: one per processor)."),
        QStringLiteral("count"), QStringLiteral("0"));
    parser.addOptions({address, port, base, cert, key, verbose, connections, header_timeout,
                       idle_timeout, header_limit, threads});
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

    Settings settings;
    settings.address = host;
    settings.port = quint16(wanted_port);
    settings.base_url = parser.value(base);
    settings.verbose = parser.isSet(verbose);
    const auto limit = [&](const QCommandLineOption& option, quint64 minimum, quint64 maximum) {
        const std::optional<quint64> n = number_of(parser, option, minimum, maximum);
        if (!n)
            fail(QStringLiteral("--%1 wants a whole number from %2 to %3")
                     .arg(option.names().constFirst())
                     .arg(minimum)
                     .arg(maximum));
        return n;
    };
    const auto n_connections = limit(connections, 1, 1000000);
    const auto n_header_timeout = limit(header_timeout, 1, 3600);
    const auto n_idle_timeout = limit(idle_timeout, 1, 3600);
    const auto n_header_limit = limit(header_limit, 4096, 1024 * 1024);
    const auto n_threads = limit(threads, 0, 1024);
    if (!n_connections || !n_header_timeout || !n_idle_timeout || !n_header_limit || !n_threads)
        return 2;
    settings.limits.connections = unsigned(*n_connections);
    settings.limits.header_seconds = unsigned(*n_header_timeout);
    settings.limits.idle_seconds = unsigned(*n_idle_timeout);
    settings.limits.header_bytes = std::size_t(*n_header_limit);
    settings.limits.threads = unsigned(*n_threads);
    if (https) {
        QFile cert_file(parser.value(cert));
        QFile key_file(parser.value(key));
        if (!cert_file.open(QIODevice::ReadOnly) || !key_file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read the certificate or the key"));
        settings.cert_pem = cert_file.readAll();
        settings.key_pem = key_file.readAll();
        if (!settings.cert_pem.contains("-----BEGIN") || !settings.key_pem.contains("-----BEGIN"))
            return fail(QStringLiteral("the certificate or the key is not valid PEM"));
    }

    Index index(folder);
    if (!index.is_open())
        return fail(QStringLiteral("cannot open the folder: %1").arg(folder));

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

    Server server(index, settings);
    // A request found a picture replaced before the watcher said so. Asked from the answering
    // threads, perhaps many times a second: a reread already due is not put off.
    server.set_on_stale([&reread_soon] {
        QMetaObject::invokeMethod(&reread_soon, [&reread_soon] {
            if (!reread_soon.isActive())
                reread_soon.start();
        });
    });
    const QString failure = server.start();
    if (!failure.isEmpty())
        return fail(failure);
    const QString origin = server.base_url();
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
