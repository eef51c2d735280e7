// The catalogue server program over folders given that are replaced while it serves: swapped
// by rename (the usual deploy), deleted and made again (a fresh clone), a link given as the
// folder pointed elsewhere. Each is served anew, by the folder watch within seconds and on
// SIGHUP; nothing of the old tree is served after. And the watches themselves: counted once
// per folder however often folders come and go, taken again once there is room.
#include "tests/tools/catalogue_exchange.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <memory>

using namespace velmora::test;

namespace {

void put(const QString& path, const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A collection as a deploy makes it: a game both trees have, with other bytes in each, and a
// game only this one has.
void make_tree(const QString& root, const QByteArray& mark, const QString& own_game)
{
    put(root + "/PS2/SLUS_100.01/SLUS_100.01_COV.png", "cover of " + mark);
    put(root + '/' + own_game + "_COV.png", "own of " + mark);
}

bool replace_by_rename(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

struct Running
{
    QProcess process;
    quint16 port = 0;
    QStringList lines;

    ~Running()
    {
        process.kill();
        process.waitForFinished();
    }

    QStringList names_of(const QString& code) const
    {
        QStringList names;
        const CatalogueReply r = catalogue_get(port, "/api.php?juego=" + code.toLatin1());
        for (const QJsonValue& v :
             QJsonDocument::fromJson(r.body).object().value("artes").toArray())
            names << QUrl(v.toString()).fileName();
        return names;
    }
    QByteArray picture(const QByteArray& name) const
    {
        const CatalogueReply r = catalogue_get_picture(port, name);
        return r.status == 200 ? r.body : QByteArray::number(r.status);
    }
    QByteArray said()
    {
        lines += QString::fromUtf8(process.readAllStandardOutput()).split('\n');
        return lines.join('\n').toUtf8();
    }
};

std::unique_ptr<Running> run(const QStringList& arguments)
{
    auto r = std::make_unique<Running>();
    r->port = start_catalogue(r->process, arguments, &r->lines);
    return r;
}

} // namespace

class TestCatalogueFolders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each way a folder given is replaced, seen by the watch (within 3 s, nothing asked), and
    // by SIGHUP where no watch can see it (one watch allowed, taken by the folder itself: the
    // folder holding it, whose names tell of a swap, is not watched).
    void serves_a_replaced_folder_anew_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("sighup");
        for (const bool sighup : {false, true}) {
            const char* by = sighup ? ", on SIGHUP" : ", watched";
            QTest::newRow(qPrintable(QStringLiteral("swapped by rename%1").arg(by)))
                << "rename" << sighup;
            QTest::newRow(qPrintable(QStringLiteral("deleted and made again%1").arg(by)))
                << "remake" << sighup;
            QTest::newRow(qPrintable(QStringLiteral("link given, pointed elsewhere%1").arg(by)))
                << "link" << sighup;
        }
    }
    void serves_a_replaced_folder_anew()
    {
        QFETCH(QString, how);
        QFETCH(bool, sighup);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString live = dir.filePath("live");
        const QString v1 = dir.filePath(how == "link" ? "v1" : "live");
        const QString v2 = dir.filePath("v2");
        make_tree(v1, "v1", "SLUS_100.02");
        if (how == "link")
            QVERIFY(QFile::link("v1", live));
        QStringList options = {live};
        if (sighup)
            options << "--watch-limit"
                    << "1"
                    << "--reread-seconds"
                    << "86400";
        const auto server = run(options);
        QVERIFY2(server->port, qPrintable(server->lines.join('\n')));
        QCOMPARE(server->picture("SLUS_100.01_COV.png"), QByteArray("cover of v1"));
        const QByteArray old_url = catalogue_picture_path(server->port, "SLUS_100.01_COV.png");

        make_tree(v2, "v2", "SLUS_100.03");
        if (how == "rename") {
            QVERIFY(replace_by_rename(live, dir.filePath("old")));
            QVERIFY(replace_by_rename(v2, live));
        } else if (how == "remake") {
            QVERIFY(QDir(live).removeRecursively());
            if (!sighup) // nothing of a folder that is gone is served
                QTRY_VERIFY_WITH_TIMEOUT(server->names_of("SLUS_100.01").isEmpty(), 3000);
            QVERIFY(replace_by_rename(v2, live));
        } else {
            QVERIFY(QFile::link("v2", live + ".new"));
            QVERIFY(replace_by_rename(live + ".new", live));
        }
        if (sighup)
            QVERIFY(::kill(pid_t(server->process.processId()), SIGHUP) == 0);
        QTRY_COMPARE_WITH_TIMEOUT(server->names_of("SLUS_100.03"),
                                  QStringList{"SLUS_100.03_COV.png"}, 3000);
        QCOMPARE(server->picture("SLUS_100.01_COV.png"), QByteArray("cover of v2"));
        QVERIFY(server->names_of("SLUS_100.02").isEmpty());
        QCOMPARE(server->picture("SLUS_100.02_COV.png"), QByteArray("404"));
        // The URL listed for the old tree's picture sends nothing of it.
        const CatalogueReply old = catalogue_get(server->port, old_url);
        QVERIFY2(old.status != 200, old.body.constData());
        QTRY_VERIFY_WITH_TIMEOUT(
            server->said().contains(QStringLiteral("%1 is another folder now").arg(live).toUtf8()),
            3000);
    }

    // Folders that come and go (a game folder removed, another added, over and over) leave the
    // count of watches where it was: with exactly as many watches allowed as folders, the
    // server never falls back to re-reading. One folder more makes it fall back, said once;
    // once that folder is gone, it watches every folder again and says so.
    void counts_watches_once_and_watches_again()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString art = dir.filePath("art");
        put(art + "/SLUS_200.00/SLUS_200.00_COV.png", "first");
        // The folder given, one game folder, the folder that holds the folder given.
        const auto server = run({art, "--watch-limit", "3", "--reread-seconds", "1"});
        QVERIFY(server->port);
        for (int i = 1; i <= 6; ++i) {
            const QString game = QStringLiteral("SLUS_200.%1").arg(i, 2, 10, QLatin1Char('0'));
            const QString before =
                QStringLiteral("SLUS_200.%1").arg(i - 1, 2, 10, QLatin1Char('0'));
            QVERIFY(QDir(art + '/' + before).removeRecursively());
            put(art + '/' + game + '/' + game + "_COV.png", game.toLatin1());
            QTRY_COMPARE_WITH_TIMEOUT(server->names_of(game), QStringList{game + "_COV.png"}, 3000);
            QVERIFY(server->names_of(before).isEmpty());
        }
        QVERIFY2(!server->said().contains("watches"), server->said().constData());

        put(art + "/SLUS_300.00/SLUS_300.00_COV.png", "one folder too many");
        QTRY_VERIFY_WITH_TIMEOUT(server->said().contains("--watch-limit"), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(server->names_of("SLUS_300.00"),
                                  QStringList{"SLUS_300.00_COV.png"}, 3000);
        QVERIFY(QDir(art + "/SLUS_300.00").removeRecursively());
        QTRY_VERIFY_WITH_TIMEOUT(server->said().contains("every folder is watched again"), 5000);
        QCOMPARE(server->said().count("--watch-limit"), 1);
        // Watched again: a change is read within the watch's second, not the re-read's period.
        put(art + "/SLUS_200.06/SLUS_200.06_LAB.png", "label");
        QTRY_VERIFY_WITH_TIMEOUT(server->names_of("SLUS_200.06").contains("SLUS_200.06_LAB.png"),
                                 3000);
    }
};

QTEST_GUILESS_MAIN(TestCatalogueFolders)
#include "test_catalogue_folders.moc"
