// The catalogue server program at the size of the public collections: a generated tree shaped
// like the OPL art collection (by default 200,000 empty pictures in 20,000 game folders) and
// one of 1,000 pictures. For each: time from the program's start to its index being ready,
// resident memory, and known-code requests per second over loopback; then, on the large one,
// a hundred changes of every kind (time until each is answered) and memory after them, and
// memory after rounds of adding as many games again and removing them (what the index frees).
//
//   bench_collection_scale [--games 20000] [--seconds 5] [--clients 4] [--tree DIR] [--flat]
//                          [--add-rounds 3] [--server EXE]
//
// --server measures another build of the program (one built from an older commit, say).
#include "bench_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QTextStream out(stdout);

const char* const KINDS[] = {"COV",   "COV2",  "ICO",    "LAB",    "LGO",
                             "BG_00", "BG_02", "SCR_00", "SCR_01", "SCR_18"};

QString code_of(int game)
{
    return QStringLiteral("SLUS_%1.%2")
        .arg(game / 100, 3, 10, QLatin1Char('0'))
        .arg(game % 100, 2, 10, QLatin1Char('0'));
}

void touch(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
}

// Every picture in one folder (--flat), as the server read them before, or a folder per game.
bool flat = false;

QString game_folder(const QString& root, const QString& code)
{
    return flat ? root : root + QStringLiteral("/PS2/") + code;
}

// A game's pictures, as many as the others have.
void remove_game(const QString& root, const QString& code)
{
    const QString folder = game_folder(root, code);
    if (!flat) {
        QDir(folder).removeRecursively();
        return;
    }
    // By name: a listing of the whole flat folder would be most of the time measured.
    for (const char* kind : KINDS)
        QFile::remove(folder + '/' + code + '_' + QLatin1String(kind) + QStringLiteral(".png"));
    for (const char* kind : {"SCR_77", "SCR_55"})
        QFile::remove(folder + '/' + code + '_' + QLatin1String(kind) + QStringLiteral(".png"));
}

void make_game(const QString& root, int g, bool afresh = false)
{
    const QString folder = game_folder(root, code_of(g));
    if (afresh)
        remove_game(root, code_of(g));
    QDir().mkpath(folder);
    for (const char* kind : KINDS)
        touch(folder + '/' + code_of(g) + '_' + QLatin1String(kind) + QStringLiteral(".png"));
}

void make_tree(const QString& root, int games, int first = 0)
{
    for (int g = first; g < first + games; ++g)
        make_game(root, g);
}

// A blocking HTTP/1.1 client on one kept-alive connection.
struct Client
{
    int fd = -1;
    QByteArray buffer;

    explicit Client(quint16 port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Client() { ::close(fd); }

    // The body of one GET, empty when the connection failed.
    QByteArray get(const QByteArray& target)
    {
        const QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) < 0)
            return {};
        char chunk[65536];
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end >= 0) {
                const qsizetype at = buffer.toLower().indexOf("content-length:");
                const qsizetype eol = buffer.indexOf("\r\n", at);
                const qsizetype length =
                    at >= 0 && at < end ? buffer.mid(at + 15, eol - at - 15).trimmed().toLongLong()
                                        : 0;
                if (buffer.size() >= end + 4 + length) {
                    const QByteArray body = buffer.mid(end + 4, length);
                    buffer.remove(0, end + 4 + length);
                    return body;
                }
            }
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                return {};
            buffer.append(chunk, got);
        }
    }
};

qint64 resident_kb(qint64 pid, const char* field = "VmRSS:")
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field)))
                .trimmed()
                .split(' ')
                .value(0)
                .toLongLong();
    }
    return -1;
}

QString program = QStringLiteral(VELMORA_CATALOGUE_EXE);

struct Running
{
    QProcess process;
    quint16 port = 0;
    qint64 ready_ms = 0;
    qint64 cpu_ms = 0; // processor time the program had taken by then
    QStringList lines;

    bool start(const QString& root)
    {
        QElapsedTimer t;
        t.start();
        process.setProgram(program);
        // One answering thread: how the processors' time falls among several threads, from
        // run to run, would say more than the index does.
        process.setArguments({root, "--port", "0", "--threads", "1"});
        process.start();
        while (port == 0 && process.waitForReadyRead(60000)) {
            while (process.canReadLine()) {
                lines << QString::fromUtf8(process.readLine()).trimmed();
                const auto m = QRegularExpression(":(\\d+)/api").match(lines.constLast());
                if (m.hasMatch() && port == 0) {
                    port = quint16(m.captured(1).toUInt());
                    ready_ms = t.elapsed();
                    cpu_ms = cpu_ms_of(process.processId());
                }
            }
        }
        process.waitForReadyRead(200);
        while (process.canReadLine())
            lines << QString::fromUtf8(process.readLine()).trimmed();
        return port != 0;
    }
    ~Running()
    {
        process.kill();
        process.waitForFinished();
    }
};

double requests_per_second(quint16 port, int games, int clients, int seconds)
{
    std::atomic<bool> stop = false;
    std::atomic<qint64> answered = 0;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            Client client(port);
            std::mt19937 random(unsigned(c + 1));
            qint64 n = 0;
            while (!stop) {
                const int g = int(random() % unsigned(games));
                if (client.get("/api.php?juego=" + code_of(g).toLatin1()).isEmpty())
                    break;
                ++n;
            }
            answered += n;
        });
    }
    QElapsedTimer t;
    t.start();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    return double(answered) * 1000.0 / double(t.elapsed());
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto option = [&](const char* name, int fallback) {
        const qsizetype at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
    };
    const int games = option("--games", 20000);
    const int seconds = option("--seconds", 5);
    const int clients = option("--clients", 4);
    const int add_rounds = option("--add-rounds", 3);
    if (const qsizetype at = args.indexOf(QStringLiteral("--server"));
        at >= 0 && at + 1 < args.size())
        program = args[at + 1];

    QTemporaryDir temporary;
    // --tree DIR keeps the generated trees there, to be used again by the next run.
    const qsizetype tree_at = args.indexOf(QStringLiteral("--tree"));
    const QDir dir(tree_at >= 0 && tree_at + 1 < args.size() ? args[tree_at + 1]
                                                             : temporary.path());
    flat = args.contains(QStringLiteral("--flat"));
    const QString large =
        dir.filePath(QStringLiteral("%1-%2").arg(flat ? "flat" : "large").arg(games));
    const QString small = dir.filePath(QStringLiteral("small"));
    QElapsedTimer t;
    t.start();
    if (!QFileInfo::exists(large))
        make_tree(large, games);
    if (!QFileInfo::exists(small))
        make_tree(small, 100);
    out << "trees made in " << t.elapsed() / 1000.0 << " s: " << games * 10 << " pictures in "
        << games << " folders, and 1000 in 100\n"
        << Qt::flush;

    Running small_server;
    if (!small_server.start(small))
        return 1;
    out << "1,000 pictures: ready in " << small_server.ready_ms << " ms, resident "
        << resident_kb(small_server.process.processId()) / 1024.0 << " MB\n"
        << Qt::flush;

    Running server;
    if (!server.start(large))
        return 1;
    const qint64 pid = server.process.processId();
    out << games * 10 << " pictures: ready in " << server.ready_ms << " ms from the start ("
        << server.cpu_ms << " ms of processor time), "
        << "resident " << resident_kb(pid) / 1024.0 << " MB\n";
    for (const QString& line : std::as_const(server.lines))
        out << "  " << line << '\n';
    out << Qt::flush;

    // Rounds taken in turns, the best of each kept: the processors are shared, and what
    // others run meanwhile falls on both sides alike.
    double small_rate = 0;
    double large_rate = 0;
    const int rounds = option("--rounds", 5);
    std::vector<double> ratios; // of rounds taken one after the other, under much the same load
    out << "  rounds (1,000 / " << games * 10 << "):";
    for (int round = 0; round < rounds; ++round) {
        const double one_small = requests_per_second(small_server.port, 100, clients, seconds);
        const double one_large = requests_per_second(server.port, games, clients, seconds);
        out << ' ' << qRound(one_small) << '/' << qRound(one_large) << Qt::flush;
        small_rate = std::max(small_rate, one_small);
        large_rate = std::max(large_rate, one_large);
        ratios.push_back(one_large / one_small);
    }
    std::sort(ratios.begin(), ratios.end());
    out << "\n  median of the rounds' ratios: " << (ratios[ratios.size() / 2] - 1.0) * 100.0
        << " %\n";
    out << "known-code requests/s, best of " << rounds << " rounds of " << seconds << " s with "
        << clients << " clients: " << small_rate << " with 1,000 pictures, " << large_rate
        << " with " << games * 10 << " (" << (large_rate / small_rate - 1.0) * 100.0 << " %)\n"
        << Qt::flush;

    // A hundred changes of five kinds, each waited for through the API.
    Client client(server.port);
    const QString staging = temporary.filePath(QStringLiteral("staging"));
    QDir().mkpath(staging);
    std::vector<double> latencies;
    qint64 worst_read_ms = 0;
    for (int i = 0; i < 100; ++i) {
        const int g = (i * 7919) % games;
        const QString code = code_of(g);
        const QString folder = game_folder(large, code);
        const QByteArray api = "/api.php?juego=" + code.toLatin1();
        QString expect; // a name that must appear, or with '!' must be gone
        QElapsedTimer changed;
        changed.start();
        switch (i % 5) {
        case 0: // picture added
            touch(folder + '/' + code + QStringLiteral("_SCR_77.png"));
            expect = code + QStringLiteral("_SCR_77.png");
            break;
        case 1: // picture removed
            QFile::remove(folder + '/' + code + QStringLiteral("_LAB.png"));
            expect = '!' + code + QStringLiteral("_LAB.png");
            break;
        case 2: // picture renamed
            QFile::rename(folder + '/' + code + QStringLiteral("_COV2.png"),
                          folder + '/' + code + QStringLiteral("_SCR_55.png"));
            expect = code + QStringLiteral("_SCR_55.png");
            break;
        case 3: { // game folder added, moved in whole
            const QString added = code_of(90000 + i);
            QDir().mkpath(staging + '/' + added);
            touch(staging + '/' + added + '/' + added + QStringLiteral("_COV.png"));
            if (flat)
                QFile::rename(staging + '/' + added + '/' + added + QStringLiteral("_COV.png"),
                              large + '/' + added + QStringLiteral("_COV.png"));
            else
                QDir().rename(staging + '/' + added, large + QStringLiteral("/PS2/") + added);
            expect = added + QStringLiteral("_COV.png");
            changed.restart();
            break;
        }
        case 4: // game folder removed (flat: the game's pictures)
            remove_game(large, code);
            expect = '!' + code + QStringLiteral("_COV.png");
            break;
        }
        const bool gone = expect.startsWith('!');
        const QString name = gone ? expect.mid(1) : expect;
        const QByteArray target = i % 5 == 3 ? "/api.php?juego=" + name.left(11).toLatin1() : api;
        for (;;) {
            const bool listed = client.get(target).contains(name.toLatin1());
            if (listed != gone)
                break;
            if (changed.elapsed() > 20000) {
                out << "change " << i << " never answered\n";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        latencies.push_back(double(changed.nsecsElapsed()) / 1e6);
    }
    server.process.waitForReadyRead(300);
    for (const QString& line :
         QString::fromUtf8(server.process.readAllStandardOutput()).split('\n')) {
        const auto m = QRegularExpression("read in (\\d+) ms").match(line);
        if (m.hasMatch())
            worst_read_ms = std::max(worst_read_ms, m.captured(1).toLongLong());
    }
    // The tree as it was, for the next run with --tree.
    for (int i = 0; i < 100; ++i) {
        make_game(large, (i * 7919) % games, true);
        remove_game(large, code_of(90000 + i));
    }
    std::sort(latencies.begin(), latencies.end());
    out << "100 changes: answered after median " << latencies[50] << " ms, slowest "
        << latencies.back() << " ms; the slowest re-read took " << worst_read_ms
        << " ms\n  resident after them " << resident_kb(pid) / 1024.0 << " MB (peak "
        << resident_kb(pid, "VmHWM:") / 1024.0 << " MB)\n"
        << Qt::flush;

    // As many games again (other codes each round), made outside and moved in one folder at a
    // time, then removed: the memory they took should be given back, round after round.
    const QString added_root = temporary.filePath(QStringLiteral("added"));
    // A connection of its own each time: making a tree takes longer than the server keeps an
    // idle connection.
    const auto listed = [&](int g) {
        return Client(server.port).get("/api.php?juego=" + code_of(g).toLatin1()).contains("artes");
    };
    const auto wait_for = [&](int g, bool wanted) {
        QElapsedTimer waited;
        waited.start();
        while (listed(g) != wanted && waited.elapsed() < 300000)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    // Codes up to (rounds + 2) x games must stay clear of the changes' SLUS_900.00 onwards.
    for (int round = 0; round < add_rounds && !flat && (round + 2) * games <= 90000; ++round) {
        QElapsedTimer took;
        took.start();
        const int first = (round + 1) * games;
        make_tree(added_root, games, first);
        QDir into(large + QStringLiteral("/PS2"));
        for (int g = first; g < first + games; ++g)
            into.rename(added_root + QStringLiteral("/PS2/") + code_of(g), code_of(g));
        wait_for(first + games - 1, true);
        wait_for(first, true);
        // Memory as it stays once the changes rest, not while they are still being taken.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double with_them = resident_kb(pid) / 1024.0;
        for (int g = first; g < first + games; ++g)
            QDir(game_folder(large, code_of(g))).removeRecursively();
        wait_for(first + games - 1, false);
        wait_for(first, false);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        out << "round " << round + 1 << " of adding and removing " << games << " games: resident "
            << with_them << " MB with them, " << resident_kb(pid) / 1024.0 << " MB after ("
            << took.elapsed() / 1000.0 << " s)\n"
            << Qt::flush;
    }
    return 0;
}
