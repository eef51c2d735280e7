#include <QTest>

class TestShellSave final : public QObject
{
    Q_OBJECT
};

QTEST_MAIN(TestShellSave)
#include "test_shell_save.moc"
