#include <QTest>

class TestShellScreens final : public QObject
{
    Q_OBJECT
};

QTEST_MAIN(TestShellScreens)
#include "test_shell_screens.moc"
