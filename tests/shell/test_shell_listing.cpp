#include <QTest>

class TestShellListing final : public QObject
{
    Q_OBJECT
};

QTEST_MAIN(TestShellListing)
#include "test_shell_listing.moc"
