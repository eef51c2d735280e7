// The catalogue server program holding a crowd of idle connections (connected, sending nothing,
// within its connection limit): the processor time it takes per minute while they wait, and how
// long a fresh request takes meanwhile, each beside the same with no connection open.
//
//   bench_idle_connections [--connections 10000] [--seconds 60] [--requests 50] [--server EXE]
//
// --server measures another build of the program (one built from an older commit, say). The
// process raises its own open-file limit for the crowd and the server it starts (as root the hard
// limit too); when that fails, it measures as many connections as fit and says so.
#include "bench_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QTextStream out(stdout);

int open_files_of(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot).size());
}

// Room for `wanted` descriptors in this process and in the server it starts (which raises its
// soft limit to the hard one): what the limit now allows.
rlim_t raise_open_files(rlim_t wanted)
{
    rlimit files = {};
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_max < wanted) {
        const rlimit raised = {wanted, wanted};
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            return wanted;
    }
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    return files.rlim_cur;
}

int connect_to(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One GET on a connection of its own, from connecting to the server's close; in ms, or -1.
double fresh_get_ms(quint16 port)
{
    QElapsedTimer t;
    t.start();
    const int fd = connect_to(port);
    if (fd < 0)
        return -1;
    const QByteArray request =
        "GET /api.php?juego=SLUS_200.62 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    QByteArray answer;
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) > 0) {
        char chunk[4096];
        for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
            answer.append(chunk, n);
    }
    ::close(fd);
    return answer.startsWith("HTTP/1.1 200") ? double(t.nsecsElapsed()) / 1e6 : -1;
}

struct Latency
{
    double median = 0;
    double p90 = 0;
    double worst = 0;
    int failed = 0;
};

Latency latency_of(quint16 port, int requests)
{
    std::vector<double> ms;
    Latency l;
    for (int i = 0; i < requests; ++i) {
        const double one = fresh_get_ms(port);
        if (one < 0)
            ++l.failed;
        else
            ms.push_back(one);
    }
    if (ms.empty())
        return l;
    std::sort(ms.begin(), ms.end());
    l.median = ms[ms.size() / 2];
    l.p90 = ms[std::min(ms.size() - 1, ms.size() * 9 / 10)];
    l.worst = ms.back();
    return l;
}

// Processor time of the server over `seconds` while nothing is asked of it, per minute.
double cpu_ms_per_minute(qint64 pid, int seconds)
{
    const qint64 before = cpu_ms_of(pid);
    QElapsedTimer t;
    t.start();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return double(cpu_ms_of(pid) - before) * 60000.0 / double(t.elapsed());
}

// How many of `fds` the server has not closed (a read would not say end of stream).
int still_open(const std::vector<int>& fds)
{
    int open = 0;
    for (const int fd : fds) {
        pollfd p = {fd, POLLIN, 0};
        char byte = 0;
        const bool ended =
            ::poll(&p, 1, 0) > 0 && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
        open += ended ? 0 : 1;
    }
    return open;
}

void report(const char* when, double cpu, const Latency& l, int requests)
{
    out << QStringLiteral("  %1: server CPU %2 ms per minute; a fresh GET (%3, a new connection "
                          "each): median %4 ms, p90 %5 ms, worst %6 ms%7\n")
               .arg(QLatin1String(when))
               .arg(cpu, 0, 'f', 1)
               .arg(requests)
               .arg(l.median, 0, 'f', 3)
               .arg(l.p90, 0, 'f', 3)
               .arg(l.worst, 0, 'f', 3)
               .arg(l.failed ? QStringLiteral(", %1 failed").arg(l.failed) : QString())
        << Qt::flush;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto option = [&](const char* name, const QString& fallback) {
        const qsizetype at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? args[at + 1] : fallback;
    };
    int connections = option("--connections", QStringLiteral("10000")).toInt();
    const int seconds = option("--seconds", QStringLiteral("60")).toInt();
    const int requests = option("--requests", QStringLiteral("50")).toInt();
    const QString program = option("--server", QStringLiteral(VELMORA_CATALOGUE_EXE));

    // The crowd's sockets here and in the server, which counts two descriptors a connection
    // (its socket and a picture's file) after a reserve of its own, and takes as many as fit.
    // Room is left for the fresh requests: over its limit, an idle one would give way.
    const rlim_t files = raise_open_files(rlim_t(connections) * 2 + 4096);
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    const int fit = int((files - (32 + 4 * threads + 1)) / 2) - 50;
    if (connections > fit) {
        out << "open files limited to " << files << " (the hard limit could not be raised): " << fit
            << " connections\n";
        connections = fit;
    }

    QTemporaryDir folder;
    QFile picture(folder.filePath(QStringLiteral("SLUS_200.62_COV.png")));
    picture.open(QIODevice::WriteOnly);
    picture.write("cover");
    picture.close();

    // Deadlines far off, so that the crowd stays the whole run; room for all of it, from one
    // address.
    QProcess server;
    server.setProgram(program);
    server.setArguments({folder.path(), "--port", "0", "--connections",
                         QString::number(connections + 50), "--per-address", "0",
                         "--header-timeout", "3600", "--idle-timeout", "3600"});
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start();
    quint16 port = 0;
    while (port == 0 && server.waitForReadyRead(30000)) {
        while (server.canReadLine()) {
            const auto m =
                QRegularExpression(":(\\d+)/api").match(QString::fromUtf8(server.readLine()));
            if (m.hasMatch())
                port = quint16(m.captured(1).toUInt());
        }
    }
    if (port == 0) {
        out << "the server did not start: " << program << '\n';
        return 1;
    }
    const qint64 pid = server.processId();
    out << program << "\n";

    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double quiet_cpu = cpu_ms_per_minute(pid, seconds);
    const Latency quiet = latency_of(port, requests);
    report("no connection open", quiet_cpu, quiet, requests);

    const int files_before = open_files_of(pid);
    std::vector<int> crowd;
    crowd.reserve(size_t(connections));
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < connections; ++i) {
        const int fd = connect_to(port);
        if (fd < 0) {
            out << "connection " << i << " failed\n";
            break;
        }
        crowd.push_back(fd);
    }
    // Connected is not yet accepted: wait until the server holds them all (give or take the few
    // descriptors of its own that come and go).
    while (open_files_of(pid) - files_before < int(crowd.size()) - 8 && t.elapsed() < 120000)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    out << "  " << crowd.size() << " idle connections, the server's open files up by "
        << open_files_of(pid) - files_before << " after " << t.elapsed() << " ms\n"
        << Qt::flush;
    std::this_thread::sleep_for(std::chrono::seconds(2));

    const double idle_cpu = cpu_ms_per_minute(pid, seconds);
    const Latency busy = latency_of(port, requests);
    report(qPrintable(QStringLiteral("%1 idle connections").arg(crowd.size())), idle_cpu, busy,
           requests);
    out << "  " << still_open(crowd) << " of them still open at the end\n" << Qt::flush;

    for (const int fd : crowd)
        ::close(fd);
    server.kill();
    server.waitForFinished();
    return 0;
}
