// The catalogue server program over the art collections as people share them: an OPL-style
// tree of per-game folders, an OSDXMB-style tree, an emulator's covers by dashed serial, all
// at once. Exact answers and bytes for real-shaped paths, changes read while serving (also
// from a folder that never rests), the answer's Last-Modified, links at any depth, and the
// periodic re-read when folders cannot all be watched.
#include "tests/tools/catalogue_exchange.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdio>

#include <sys/stat.h>
#include <utime.h>

using namespace velmora::test;

namespace {

const QByteArray SECRET = "secret-outside-the-folders";
const QString BASE = QStringLiteral("https://art.example.org");

// Every picture holds its own path, so that the bytes of a link say which file was sent.
void put(const QString& root, const QString& path, const QByteArray& bytes = {})
{
    const QString full = root + '/' + path;
    QVERIFY(QDir().mkpath(QFileInfo(full).path()));
    QFile f(full);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes.isEmpty() ? path.toUtf8() : bytes);
}

// The exact answer listing `names` in order: each link the base, /art/, the picture's version
// and its name; for none, the unknown-code answer.
QRegularExpression answer_of(const QStringList& names)
{
    if (names.isEmpty())
        return QRegularExpression(
            QRegularExpression::anchoredPattern(QRegularExpression::escape(R"({"error":true})")));
    QStringList links;
    for (const QString& n : names)
        links << QRegularExpression::escape('"' + BASE + "/art/") + "[0-9a-f]{16}/" +
                     QRegularExpression::escape(QString::fromLatin1(QUrl::toPercentEncoding(n)) +
                                                '"');
    return QRegularExpression(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(R"({"artes":[)") + links.join(',') +
        QRegularExpression::escape(R"(],"error":false})")));
}

bool is_answer(const QByteArray& body, const QStringList& names)
{
    return answer_of(names).match(QString::fromUtf8(body)).hasMatch();
}

} // namespace

class TestCatalogueCollections : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_opl, m_osdxmb, m_covers, m_outside;
    QProcess m_server;
    QStringList m_start_lines;
    quint16 m_port = 0;

    QByteArray api(const QString& code)
    {
        return catalogue_get(m_port, "/api.php?juego=" + code.toLatin1()).body;
    }

    QStringList names_of(const QString& code)
    {
        QStringList names;
        const QJsonObject o = QJsonDocument::fromJson(api(code)).object();
        for (const QJsonValue& v : o.value("artes").toArray())
            names << QUrl(v.toString()).fileName();
        return names;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_opl = m_dir.filePath("opl");
        m_osdxmb = m_dir.filePath("osdxmb");
        m_covers = m_dir.filePath("covers");
        m_outside = m_dir.filePath("outside");
        for (const char* kind : {"COV", "COV2", "ICO", "LAB", "BG_00", "BG_02", "SCR_18"})
            put(m_opl, QStringLiteral("PS2/SLUS_200.62/SLUS_200.62_%1.png").arg(kind));
        put(m_opl, "PS2/SLUS_200.62/SLUS_200.62_SCR:1.png"); // a name no link can carry
        put(m_opl, "PS2/SLUS_212.18/SLUS_212.18_LGO.png");
        put(m_opl, "PS1/SCES_000.01/SCES_000.01_COV.png");
        put(m_opl, "PS2/DOOM_123.45/DOOM_123.45_COV.png"); // homebrew, of the code's shape
        put(m_opl, "README.md");
        put(m_opl, ".git/objects/ab/SLUS_200.62_COV.png"); // hidden: never read
        put(m_outside, "SLUS_999.99/SLUS_999.99_COV.png", SECRET);
        QVERIFY(QFile::link(m_outside + "/SLUS_999.99", m_opl + "/PS2/SLUS_999.99"));
        QVERIFY(QFile::link("../SLUS_200.62/SLUS_200.62_COV.png",
                            m_opl + "/PS2/SLUS_212.18/SLUS_212.18_COV.png"));

        for (const char* name : {"ICON0.PNG", "PIC1.PNG", "PIC2.PNG"})
            put(m_osdxmb, QStringLiteral("PS2/SLUS_215.50/%1").arg(name));
        for (const char* name : {"PIC2.PNG", "PIC2_01.PNG", "PIC2_05.PNG"})
            put(m_osdxmb, QStringLiteral("PS2/SLES_546.74/%1").arg(name));
        put(m_osdxmb, "PS1/SCUS_949.00/icon0.png");
        put(m_osdxmb, "PS1/SCUS_949.00/PIC2.png");
        put(m_osdxmb, "PS2/NOT_A_CODE/ICON0.PNG");
        put(m_osdxmb, "PS2/SLUS_200.62/ICON0.PNG"); // the same name as the OPL tree's ICO

        put(m_covers, "covers/default/SLUS-20062.jpg");
        put(m_covers, "covers/3d/SLUS-20062.png"); // first in path order: COV.png, the OPL one's
        put(m_covers, "covers/default/SLES-54663.png");
        put(m_covers, "covers/3d/SCES-50105.png");
        put(m_covers, "covers/default/SCES-50105.png");
        put(m_covers, "covers/default/DMP-P202.jpg");
        put(m_covers, "covers/default/ARIA-000011.jpg");
        put(m_covers, "SLUS-21180.png");
        put(m_covers, "covers/default/slus-21180.jpg");

        m_port = start_catalogue(m_server, {m_opl, m_osdxmb, m_covers, "--base-url", BASE},
                                 &m_start_lines);
        QVERIFY2(m_port != 0, qPrintable(m_start_lines.join('\n')));
        QTRY_VERIFY_WITH_TIMEOUT(m_server.canReadLine(), 5000); // the summary after the address
        m_start_lines << QString::fromUtf8(m_server.readLine()).trimmed();
    }

    void cleanupTestCase()
    {
        m_server.kill();
        m_server.waitForFinished();
    }

    // Each code's exact answer, in normal-form names whatever the files are called, and the
    // bytes of each link: the file that the rules say wins.
    void answers_each_layout_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("files"); // what each name sends, from the temporary folder
        const QString g = "opl/PS2/SLUS_200.62/SLUS_200.62_";
        QTest::newRow("per-game folder, numbers with gaps, a dashed cover beside")
            << "SLUS_200.62"
            << QStringList{"SLUS_200.62_BG_00.png", "SLUS_200.62_BG_02.png",  "SLUS_200.62_COV.png",
                           "SLUS_200.62_COV2.png",  "SLUS_200.62_COV_01.jpg", "SLUS_200.62_ICO.png",
                           "SLUS_200.62_LAB.png",   "SLUS_200.62_SCR_18.png"}
            << QStringList{g + "BG_00.png",
                           g + "BG_02.png",
                           g + "COV.png",
                           g + "COV2.png",
                           "covers/covers/default/SLUS-20062.jpg",
                           g + "ICO.png",
                           g + "LAB.png",
                           g + "SCR_18.png"};
        QTest::newRow("a logo only, and a link beside it")
            << "SLUS_212.18" << QStringList{"SLUS_212.18_LGO.png"}
            << QStringList{"opl/PS2/SLUS_212.18/SLUS_212.18_LGO.png"};
        QTest::newRow("PS1") << "SCES_000.01" << QStringList{"SCES_000.01_COV.png"}
                             << QStringList{"opl/PS1/SCES_000.01/SCES_000.01_COV.png"};
        QTest::newRow("homebrew") << "DOOM_123.45" << QStringList{"DOOM_123.45_COV.png"}
                                  << QStringList{"opl/PS2/DOOM_123.45/DOOM_123.45_COV.png"};
        QTest::newRow("OSDXMB names")
            << "SLUS_215.50"
            << QStringList{"SLUS_215.50_BG.png", "SLUS_215.50_ICO.png", "SLUS_215.50_LGO.png"}
            << QStringList{"osdxmb/PS2/SLUS_215.50/PIC1.PNG", "osdxmb/PS2/SLUS_215.50/ICON0.PNG",
                           "osdxmb/PS2/SLUS_215.50/PIC2.PNG"};
        QTest::newRow("numbered logos beside the plain one")
            << "SLES_546.74"
            << QStringList{"SLES_546.74_LGO.png", "SLES_546.74_LGO_01.png",
                           "SLES_546.74_LGO_05.png"}
            << QStringList{"osdxmb/PS2/SLES_546.74/PIC2.PNG", "osdxmb/PS2/SLES_546.74/PIC2_01.PNG",
                           "osdxmb/PS2/SLES_546.74/PIC2_05.PNG"};
        QTest::newRow("OSDXMB names in lower case, PS1")
            << "SCUS_949.00" << QStringList{"SCUS_949.00_ICO.png", "SCUS_949.00_LGO.png"}
            << QStringList{"osdxmb/PS1/SCUS_949.00/icon0.png", "osdxmb/PS1/SCUS_949.00/PIC2.png"};
        QTest::newRow("dashed serial") << "SLES_546.63" << QStringList{"SLES_546.63_COV.png"}
                                       << QStringList{"covers/covers/default/SLES-54663.png"};
        QTest::newRow("dashed serial, 3-D and flat, numbered in path order")
            << "SCES_501.05" << QStringList{"SCES_501.05_COV.png", "SCES_501.05_COV_01.png"}
            << QStringList{"covers/covers/3d/SCES-50105.png",
                           "covers/covers/default/SCES-50105.png"};
        QTest::newRow("a stray one at the top, and one in lower case")
            << "SLUS_211.80" << QStringList{"SLUS_211.80_COV.png", "SLUS_211.80_COV_01.jpg"}
            << QStringList{"covers/SLUS-21180.png", "covers/covers/default/slus-21180.jpg"};
        QTest::newRow("behind a link to a folder outside")
            << "SLUS_999.99" << QStringList() << QStringList();
    }
    void answers_each_layout()
    {
        QFETCH(QString, code);
        QFETCH(QStringList, names);
        QFETCH(QStringList, files);
        const QByteArray body = api(code);
        QVERIFY2(is_answer(body, names), body.constData());
        for (qsizetype i = 0; i < names.size(); ++i) {
            const CatalogueReply r =
                catalogue_get_picture(m_port, QUrl::toPercentEncoding(names[i]));
            QCOMPARE(r.status, 200);
            QCOMPARE(r.body, files[i].toUtf8().mid(files[i].indexOf('/') + 1));
        }
    }

    // What start-up says it found: pictures, games, each rule, the files skipped (a readme,
    // odd serials, links, a name no link carries, OSDXMB names outside a code's folder) and
    // the two duplicates (the OSDXMB icon and the 3-D cover of the OPL game).
    void says_what_it_found()
    {
        const QString all = m_start_lines.join('\n');
        QVERIFY2(all.contains("24 pictures of 10 games from "), qPrintable(all));
        QVERIFY2(QRegularExpression("by rule: 10 CODE_CATEGORY, 8 OSDXMB, 6 dashed serial; 7 files "
                                    "skipped, 2 duplicates; 19 folders read in \\d+\\.\\d\\d s")
                     .match(all)
                     .hasMatch(),
                 qPrintable(all));
    }

    // One name rule for the index and the picture route: what is listed is served, and names
    // that are not a listed one (the name on disk, another spelling) are not.
    void serves_only_listed_names_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        QTest::newRow("a colon in the name") << QByteArray("/art/SLUS_200.62_SCR%3A1.png") << 400;
        QTest::newRow("the name on disk") << QByteArray("/art/ICON0.PNG") << 404;
        QTest::newRow("the dashed name on disk") << QByteArray("/art/SLES-54663.png") << 404;
        QTest::newRow("another case") << QByteArray("/art/slus_200.62_cov.png") << 404;
        QTest::newRow("the path") << QByteArray("/art/PS2%2FSLUS_200.62%2FSLUS_200.62_COV.png")
                                  << 400;
        QTest::newRow("behind the link") << QByteArray("/art/SLUS_999.99_COV.png") << 404;
    }
    void serves_only_listed_names()
    {
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        const CatalogueReply r = catalogue_get(m_port, target);
        QCOMPARE(r.status, status);
        QVERIFY(!r.body.contains(SECRET));
    }

    // Changes while serving are answered without a restart, each kind of them.
    void follows_changes_data()
    {
        QTest::addColumn<QString>("step"); // what is done
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("names"); // the answer after it
        QTest::newRow("game folder added")
            << "add folder"
            << "SLUS_300.01" << QStringList{"SLUS_300.01_COV.png", "SLUS_300.01_ICO.png"};
        QTest::newRow("picture added")
            << "add picture"
            << "SLUS_300.01"
            << QStringList{"SLUS_300.01_COV.png", "SLUS_300.01_ICO.png", "SLUS_300.01_LAB.png"};
        QTest::newRow("picture renamed")
            << "rename picture"
            << "SLUS_300.01"
            << QStringList{"SLUS_300.01_COV.png", "SLUS_300.01_ICO.png", "SLUS_300.01_SCR_01.png"};
        QTest::newRow("picture removed")
            << "remove picture"
            << "SLUS_300.01" << QStringList{"SLUS_300.01_ICO.png", "SLUS_300.01_SCR_01.png"};
        QTest::newRow("OSDXMB folder made and filled")
            << "fill folder"
            << "SLUS_300.02" << QStringList{"SLUS_300.02_ICO.png"};
        QTest::newRow("game folder removed") << "remove folder"
                                             << "SLUS_300.01" << QStringList();
    }
    void follows_changes()
    {
        QFETCH(QString, step);
        QFETCH(QString, code);
        QFETCH(QStringList, names);
        const QString game = m_opl + "/PS2/SLUS_300.01";
        if (step == "add folder") {
            // Built outside, moved in whole, as a copy tool finishing does.
            put(m_dir.path(), "staging/SLUS_300.01/SLUS_300.01_COV.png");
            put(m_dir.path(), "staging/SLUS_300.01/SLUS_300.01_ICO.png");
            QVERIFY(QDir().rename(m_dir.filePath("staging/SLUS_300.01"), game));
        } else if (step == "add picture") {
            put(m_opl, "PS2/SLUS_300.01/SLUS_300.01_LAB.png");
        } else if (step == "rename picture") {
            QVERIFY(QFile::rename(game + "/SLUS_300.01_LAB.png", game + "/SLUS_300.01_SCR_01.png"));
        } else if (step == "remove picture") {
            QVERIFY(QFile::remove(game + "/SLUS_300.01_COV.png"));
        } else if (step == "fill folder") {
            QVERIFY(QDir().mkpath(m_osdxmb + "/PS2/SLUS_300.02"));
            put(m_osdxmb, "PS2/SLUS_300.02/ICON0.PNG");
        } else if (step == "remove folder") {
            QVERIFY(QDir(game).removeRecursively());
        }
        QTRY_VERIFY2_WITH_TIMEOUT(is_answer(api(code), names), api(code).constData(), 3000);
    }

    // A folder that changes every 100 ms is still read: a picture added there is listed within
    // about two seconds of the first change, while the changes go on.
    void reads_a_folder_that_never_rests()
    {
        const QString busy = m_opl + "/PS2/SLUS_300.03";
        QVERIFY(QDir().mkpath(busy));
        put(m_opl, "PS2/SLUS_300.03/SLUS_300.03_COV.png");
        int n = 0;
        QTimer churn;
        connect(&churn, &QTimer::timeout, this, [&] {
            QFile::remove(busy + QStringLiteral("/part-%1.tmp").arg(n - 1));
            put(m_opl, QStringLiteral("PS2/SLUS_300.03/part-%1.tmp").arg(n++));
        });
        churn.start(100);
        QTRY_VERIFY_WITH_TIMEOUT(is_answer(api("SLUS_300.03"), {"SLUS_300.03_COV.png"}), 3000);
        QVERIFY(churn.isActive());
        QVERIFY(QDir(busy).removeRecursively());
    }

    // The answer's Last-Modified is when the code's list changed, never later than the answer's
    // Date: a picture copied in with an old time moves it on, and so does removing the newest
    // picture; a client holding an older date gets the new list, never a 304. A date that may
    // stand for more than one list (the one read at start, which may have changed while the
    // server was down; two changes within one second) gets the list too.
    void last_modified_follows_the_list()
    {
        const QByteArray target = "/api.php?juego=SLUS_212.18";
        const CatalogueReply at_start = catalogue_get(m_port, target);
        const QByteArray first = at_start.headers.value("last-modified");
        QVERIFY(!first.isEmpty());
        QVERIFY(parse_http(first) <= parse_http(at_start.headers.value("date")));
        QCOMPARE(catalogue_get(m_port, target, "If-Modified-Since: " + first + "\r\n").status, 200);

        const QString old = m_opl + "/PS2/SLUS_212.18/SLUS_212.18_BG.png";
        put(m_opl, "PS2/SLUS_212.18/SLUS_212.18_BG.png");
        const utimbuf long_ago = {1000000000, 1000000000}; // 2001, as cp -p keeps it
        QVERIFY(::utime(QFile::encodeName(old).constData(), &long_ago) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(api("SLUS_212.18").contains("SLUS_212.18_BG.png"), 3000);
        const CatalogueReply added =
            catalogue_get(m_port, target, "If-Modified-Since: " + first + "\r\n");
        QCOMPARE(added.status, 200);
        const QByteArray second = added.headers.value("last-modified");
        QVERIFY(parse_http(second) > parse_http(first));
        QVERIFY(parse_http(second) <= parse_http(added.headers.value("date")));
        QTest::qWait(1100); // the date of that list can no longer stand for a later one
        QCOMPARE(catalogue_get(m_port, target, "If-Modified-Since: " + second + "\r\n").status,
                 304);

        QVERIFY(QFile::remove(m_opl + "/PS2/SLUS_212.18/SLUS_212.18_LGO.png"));
        QTRY_VERIFY_WITH_TIMEOUT(!api("SLUS_212.18").contains("LGO"), 3000);
        const CatalogueReply removed =
            catalogue_get(m_port, target, "If-Modified-Since: " + second + "\r\n");
        QCOMPARE(removed.status, 200);
        QVERIFY(parse_http(removed.headers.value("last-modified")) > parse_http(second));
    }

    // A burst of changes to one game's list: each answer's Last-Modified is no later than its
    // Date (HTTP dates count whole seconds; the list's must not run ahead of the clock), and a
    // client that holds any date seen during the burst gets the final list, never a 304.
    void last_modified_never_runs_ahead()
    {
        const QString game = m_opl + "/PS2/SLUS_300.05";
        put(m_opl, "PS2/SLUS_300.05/SLUS_300.05_COV.png");
        const QByteArray target = "/api.php?juego=SLUS_300.05";
        QTRY_VERIFY_WITH_TIMEOUT(api("SLUS_300.05").contains("SLUS_300.05_COV.png"), 3000);
        const auto shot = [&](int n) {
            return game + QStringLiteral("/SLUS_300.05_SCR_%1.png").arg(n, 2, 10, QLatin1Char('0'));
        };
        put(m_opl, "PS2/SLUS_300.05/SLUS_300.05_SCR_00.png");
        QSet<QByteArray> dates;
        for (int i = 1; i <= 12; ++i) { // several changes read within each second
            QVERIFY(QFile::rename(shot(i - 1), shot(i)));
            QTRY_VERIFY_WITH_TIMEOUT(
                api("SLUS_300.05").contains(QFileInfo(shot(i)).fileName().toLatin1()), 3000);
            const CatalogueReply r = catalogue_get(m_port, target);
            const QByteArray modified = r.headers.value("last-modified");
            QVERIFY2(parse_http(modified) <= parse_http(r.headers.value("date")),
                     (modified + " after " + r.headers.value("date")).constData());
            dates.insert(modified);
        }
        QVERIFY(QFile::rename(shot(12), game + "/SLUS_300.05_LAB.png"));
        QTRY_VERIFY_WITH_TIMEOUT(api("SLUS_300.05").contains("SLUS_300.05_LAB.png"), 3000);
        for (const QByteArray& date : std::as_const(dates)) {
            const CatalogueReply r =
                catalogue_get(m_port, target, "If-Modified-Since: " + date + "\r\n");
            QCOMPARE(r.status, 200);
            QVERIFY(r.body.contains("SLUS_300.05_LAB.png"));
        }
        QVERIFY(QDir(game).removeRecursively());
    }

    // After a restart, a list that changed while the server was down is never answered 304 to
    // a date from before, even one of the second the server starts in.
    void a_restart_never_answers_304_for_a_list_changed_while_down()
    {
        QTemporaryDir own;
        QVERIFY(own.isValid());
        put(own.path(), "SLUS_300.06_COV.png");
        QByteArray date;
        {
            QProcess first;
            QStringList lines;
            const quint16 port = start_catalogue(first, {own.path()}, &lines);
            QVERIFY(port != 0);
            date = catalogue_get(port, "/api.php?juego=SLUS_300.06").headers.value("last-modified");
            QVERIFY(!date.isEmpty());
            first.kill();
            first.waitForFinished();
        }
        put(own.path(), "SLUS_300.06_LAB.png");
        QProcess second;
        QStringList lines;
        const quint16 port = start_catalogue(second, {own.path()}, &lines);
        QVERIFY(port != 0);
        const CatalogueReply r = catalogue_get(port, "/api.php?juego=SLUS_300.06",
                                               "If-Modified-Since: " + date + "\r\n");
        QCOMPARE(r.status, 200);
        QVERIFY(r.body.contains("SLUS_300.06_LAB.png"));
        second.kill();
        second.waitForFinished();
    }

    // A game folder swapped for a link after indexing (to a folder outside with the same
    // names) is never followed: its pictures answer an error, and the listing drops them.
    void never_follows_a_folder_swapped_for_a_link()
    {
        put(m_opl, "PS2/SLUS_300.04/SLUS_300.04_COV.png");
        QTRY_VERIFY_WITH_TIMEOUT(is_answer(api("SLUS_300.04"), {"SLUS_300.04_COV.png"}), 3000);
        const QByteArray listed = catalogue_picture_path(m_port, "SLUS_300.04_COV.png");
        put(m_outside, "SLUS_300.04/SLUS_300.04_COV.png", SECRET);
        QVERIFY(QDir().rename(m_opl + "/PS2/SLUS_300.04", m_dir.filePath("moved-away")));
        QVERIFY(QFile::link(m_outside + "/SLUS_300.04", m_opl + "/PS2/SLUS_300.04"));
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 1500) { // before and after the server reads it again
            // By the URL listed before the swap, and by the plain name's redirect.
            for (const CatalogueReply& r : {catalogue_get(m_port, listed),
                                            catalogue_get_picture(m_port, "SLUS_300.04_COV.png")}) {
                QVERIFY(r.status != 0);
                QVERIFY2(r.status != 200 && !r.body.contains(SECRET), r.body.constData());
            }
        }
        QVERIFY(is_answer(api("SLUS_300.04"), {}));
    }

    // Covers by dashed serial are numbered across all the folders given: the cover of a
    // second folder follows the first one's, it does not take its name and vanish as a
    // duplicate.
    void numbers_dashed_covers_across_folders()
    {
        QTemporaryDir own;
        QVERIFY(own.isValid());
        put(own.path(), "first/covers/SCES-50001.png", "first folder's cover");
        put(own.path(), "second/covers/SCES-50001.png", "second folder's cover");
        put(own.path(), "second/covers/3d/SCES-50001.png", "second folder's 3-D cover");
        QProcess both;
        QStringList lines;
        const quint16 port = start_catalogue(
            both, {own.filePath("first"), own.filePath("second"), "--base-url", BASE}, &lines);
        QVERIFY(port != 0);
        QTRY_VERIFY_WITH_TIMEOUT(both.canReadLine(), 5000);
        lines << QString::fromUtf8(both.readLine());
        QVERIFY2(lines.join('\n').contains("0 duplicates"), qPrintable(lines.join('\n')));
        const QStringList names = {"SCES_500.01_COV.png", "SCES_500.01_COV_01.png",
                                   "SCES_500.01_COV_02.png"};
        const QByteArray body = catalogue_get(port, "/api.php?juego=SCES_500.01").body;
        QVERIFY2(is_answer(body, names), body.constData());
        const QList<QByteArray> bytes = {"first folder's cover", "second folder's 3-D cover",
                                         "second folder's cover"};
        for (qsizetype i = 0; i < names.size(); ++i)
            QCOMPARE(catalogue_get_picture(port, names[i].toLatin1()).body, bytes[i]);
        both.kill();
        both.waitForFinished();
    }

    // With fewer watches than folders, the server says so once, with the period of its whole
    // re-read, and still finds changes in folders it does not watch.
    void falls_back_to_rereading_when_watches_run_out()
    {
        QProcess limited;
        QStringList lines;
        const quint16 port = start_catalogue(
            limited, {m_opl, "--watch-limit", "2", "--reread-seconds", "1"}, &lines);
        QVERIFY(port != 0);
        put(m_opl, "PS1/SCES_000.01/SCES_000.01_LAB.png");
        QTRY_VERIFY_WITH_TIMEOUT(
            catalogue_get(port, "/api.php?juego=SCES_000.01").body.contains("SCES_000.01_LAB.png"),
            5000);
        QTest::qWait(1500);
        lines += QString::fromUtf8(limited.readAllStandardOutput()).split('\n');
        const QStringList said = lines.filter("watches");
        QCOMPARE(said.size(), 1);
        QCOMPARE(said.constFirst(),
                 "velmora-catalogue: the limit of 2 folder watches (--watch-limit) is reached; "
                 "reading the whole tree again every 1 s instead");
        limited.kill();
        limited.waitForFinished();
    }

private:
    static QDateTime parse_http(const QByteArray& date)
    {
        QDateTime d = QLocale::c().toDateTime(QString::fromLatin1(date),
                                              QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
        d.setTimeSpec(Qt::UTC);
        return d;
    }
};

QTEST_GUILESS_MAIN(TestCatalogueCollections)
#include "test_catalogue_collections.moc"
