// velmora-catalogue: serves folders of art pictures to the program in the catalogue's format.
#include "tools/catalogue_server/catalogue.h"
#include "tools/catalogue_server/folder_watch.h"
#include "tools/catalogue_server/server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTextStream>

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
// A signal's number, written by its handler and read by the event loop, where anything may be
// done about it.
struct SignalWake
{
    int wake_write = -1; // the handler's end
    int wake_read = -1;  // the event loop's end
};
SignalWake signal_wake;

void on_signal(int number)
{
    const char byte = char(number);
    [[maybe_unused]] auto written = ::write(signal_wake.wake_write, &byte, 1);
}
#endif

int fail(const QString& text)
{
    QTextStream(stderr) << "velmora-catalogue: " << text << '\n';
    return 2;
}

void say(const QString& text)
{
    QTextStream(stdout) << "velmora-catalogue: " << text << '\n' << Qt::flush;
}

QString pictures_and_games(const Counts& counts)
{
    return QStringLiteral("%1 pictures of %2 games").arg(counts.pictures).arg(counts.games);
}

// What --help shows after the options: the layouts read, with an example each.
constexpr auto LAYOUTS = R"(
Each FOLDER is searched at any depth (links are never followed; hidden files and folders such
as .git are passed over). A picture is served when its name says its game by one of these
rules, and always under the name <CODE>_<CATEGORY>[_<NN>].<ext>:

  CODE_CATEGORY[_NN].ext anywhere (the OPL art collection, or one flat folder):
      PS2/SLUS_200.62/SLUS_200.62_COV.png      -> SLUS_200.62_COV.png
      PS2/SLUS_200.62/SLUS_200.62_BG_02.png    -> SLUS_200.62_BG_02.png
  ICON0, PIC1, PIC2, PIC2_NN inside a folder named by the code (the OSDXMB collection):
      PS2/SLUS_215.50/ICON0.PNG -> SLUS_215.50_ICO.png    PIC1.PNG -> SLUS_215.50_BG.png
      PS2/SLES_546.74/PIC2.PNG  -> SLES_546.74_LGO.png    PIC2_01.PNG -> SLES_546.74_LGO_01.png
  AAAA-NNNNN.ext anywhere, a cover by its dashed serial (emulator cover collections):
      covers/default/SLUS-20062.jpg -> SLUS_200.62_COV.jpg (a second one: SLUS_200.62_COV_01)

When two files would be served under one name, the first FOLDER given wins, then the first
path in byte order. Other files are skipped and counted. Changes are read as they happen, so a
collection cloned with git may be pulled while it is served:

  git clone <the collection's address> /srv/opl
  velmora-catalogue /srv/opl &
  cd /srv/opl && git pull
)";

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
        QStringLiteral("Serves folders of art pictures (the art collections as they are shared, "
                       "or one flat folder) as the catalogue the program reads.") +
        QLatin1String(LAYOUTS));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("FOLDER"),
                                 QStringLiteral("Folders of pictures, searched at any depth."),
                                 QStringLiteral("FOLDER [FOLDER...]"));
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
    const QCommandLineOption per_address(
        QStringLiteral("per-address"),
        QStringLiteral("Connections open at once from one address other than loopback (default "
                       "%1; 0: no limit). A newcomer past it is answered 503.")
            .arg(defaults.per_address),
        QStringLiteral("count"), QString::number(defaults.per_address));
    const QCommandLineOption per_address_loopback(
        QStringLiteral("per-address-loopback"),
        QStringLiteral("Hold loopback addresses to --per-address too. Not by default: a proxy "
                       "on this machine (see the README) brings all its clients from there."));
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
        QStringLiteral("Bytes of memory each connection has (default %1): libmicrohttpd's "
                       "per-connection pool, which holds the request line and headers, the "
                       "buffers that read and send, and the answer's headers; a request whose "
                       "headers do not fit is refused.")
            .arg(defaults.connection_memory),
        QStringLiteral("bytes"), QString::number(defaults.connection_memory));
    const QCommandLineOption threads(
        QStringLiteral("threads"),
        QStringLiteral("Answering threads (default 0: one per processor)."),
        QStringLiteral("count"), QStringLiteral("0"));
    const FolderWatch::Options watching;
    const QCommandLineOption watch_limit(
        QStringLiteral("watch-limit"),
        QStringLiteral("Folders to watch for changes at most (default 0: as many as the system "
                       "allows); past it, the whole tree is read again periodically."),
        QStringLiteral("count"), QString::number(watching.watch_limit));
    const QCommandLineOption reread_seconds(
        QStringLiteral("reread-seconds"),
        QStringLiteral("Period of that whole re-read, in seconds (default %1).")
            .arg(watching.reread_seconds),
        QStringLiteral("seconds"), QString::number(watching.reread_seconds));
    parser.addOptions({address, port, base, cert, key, verbose, connections, per_address,
                       per_address_loopback, header_timeout, idle_timeout, header_limit, threads,
                       watch_limit, reread_seconds});
    parser.process(app);

    const QStringList folders = parser.positionalArguments();
    if (folders.isEmpty())
        return fail(QStringLiteral("give one folder or more (see --help)"));
    for (const QString& folder : folders) {
        if (!QFileInfo(folder).isDir())
            return fail(QStringLiteral("not a folder: %1").arg(folder));
    }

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
    const auto n_per_address = limit(per_address, 0, 1000000);
    const auto n_header_timeout = limit(header_timeout, 1, 3600);
    const auto n_idle_timeout = limit(idle_timeout, 1, 3600);
    const auto n_header_limit = limit(header_limit, 4096, 1024 * 1024);
    const auto n_threads = limit(threads, 0, 1024);
    const auto n_watch_limit = limit(watch_limit, 0, 100000000);
    const auto n_reread_seconds = limit(reread_seconds, 1, 86400);
    if (!n_connections || !n_per_address || !n_header_timeout || !n_idle_timeout ||
        !n_header_limit || !n_threads || !n_watch_limit || !n_reread_seconds)
        return 2;
    settings.limits.connections = unsigned(*n_connections);
    settings.limits.per_address = unsigned(*n_per_address);
    settings.limits.per_address_loopback = parser.isSet(per_address_loopback);
    settings.limits.header_seconds = unsigned(*n_header_timeout);
    settings.limits.idle_seconds = unsigned(*n_idle_timeout);
    settings.limits.connection_memory = std::size_t(*n_header_limit);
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

    Index index(folders);
    if (!index.is_open())
        return fail(
            QStringLiteral("cannot open the folder: %1").arg(index.unopened().constFirst()));

    // Each folder is watched as it is read; what changes is read again, and only that. SIGHUP
    // reads the whole tree again, for changes a watch cannot see (network folders).
    FolderWatch::Options options;
    options.watch_limit = int(*n_watch_limit);
    options.reread_seconds = int(*n_reread_seconds);
    Counts said_counts;
    FolderWatch watch(index, options, say, [&](qsizetype changes, qint64 ms) {
        // The periodic whole re-read speaks only when it found something.
        const Counts counts = index.counts();
        const bool same =
            counts.pictures == said_counts.pictures && counts.games == said_counts.games &&
            counts.skipped == said_counts.skipped && counts.duplicates == said_counts.duplicates;
        said_counts = counts;
        if (changes < 0 && same)
            return;
        say(QStringLiteral("%1 (%2 read in %3 ms)")
                .arg(pictures_and_games(counts), changes < 0
                                                     ? QStringLiteral("the whole tree")
                                                     : QStringLiteral("%1 changes").arg(changes))
                .arg(ms));
    });
    index.set_watch_hooks([&watch](int fd, bool given) { return watch.watch(fd, given); },
                          [&watch](int id) { watch.unwatch(id); });
    QElapsedTimer reading;
    reading.start();
    const Index::Outcome first_read = index.reread();
    const qint64 read_ms = reading.elapsed();
    watch.watch_given_folders();
    watch.take(first_read);

    Server server(index, settings);
    // A request found a picture replaced or gone before a watch said so (or with no watch).
    server.set_on_stale(
        [&watch](quint32 folder, const QByteArray& name) { watch.recheck(folder, name); });
    const QString failure = server.start();
    if (!failure.isEmpty())
        return fail(failure);
    const QString origin = server.base_url();
#ifdef Q_OS_UNIX
    if (int ends[2]; ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0) {
        signal_wake = {ends[0], ends[1]};
        auto* notifier = new QSocketNotifier(signal_wake.wake_read, QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, [&] {
            char number = 0;
            if (::read(signal_wake.wake_read, &number, 1) != 1)
                return;
            if (number == SIGHUP)
                watch.reread_all();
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

    const Counts counts = index.counts();
    said_counts = counts;
    say(QStringLiteral("%1 from %2 at %3/api.php?juego=CODE, listening on %4:%5")
            .arg(pictures_and_games(counts), index.folders().join(QStringLiteral(", ")), origin,
                 host.toString())
            .arg(server.port()));
    say(QStringLiteral("by rule: %1 CODE_CATEGORY, %2 OSDXMB, %3 dashed serial; %4 files skipped, "
                       "%5 duplicates; %6 folders read in %7 s")
            .arg(counts.by_rule[size_t(Rule::PerGame)])
            .arg(counts.by_rule[size_t(Rule::Osdxmb)])
            .arg(counts.by_rule[size_t(Rule::DashedSerial)])
            .arg(counts.skipped)
            .arg(counts.duplicates)
            .arg(counts.folders)
            .arg(double(read_ms) / 1000.0, 0, 'f', 2));
    if (server.links_follow_host())
        say(QStringLiteral("no --base-url while listening on every address: the links of each "
                           "answer name the host its request asked for"));
    return app.exec();
}
