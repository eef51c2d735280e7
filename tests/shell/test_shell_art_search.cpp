#include <QTest>

class TestShellArtSearch final : public QObject
{
    Q_OBJECT
};

QTEST_MAIN(TestShellArtSearch)
#include "test_shell_art_search.moc"
