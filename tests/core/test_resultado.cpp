// The result shape every engine operation that can fail returns: which side it holds must never
// depend on the types, also when the value is text like the error.
#include "core/resultado.h"

#include <QTest>

#include <memory>

using namespace velmora;

namespace {

Resultado<QString> nombre(bool vale)
{
    if (!vale)
        return Fallo("no hay nombre");
    return QStringLiteral("SLUS_200.62");
}

Resultado<> escribir(bool vale)
{
    if (!vale)
        return Fallo(QStringLiteral("disco lleno"));
    return {};
}

enum class Motivo
{
    Cancelado,
    SinPermiso
};

} // namespace

class TestResultado final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void text_on_both_sides_keeps_its_side();
    void nothing_to_give_but_a_failure();
    void other_failure_types_and_move_only_values();
};

void TestResultado::text_on_both_sides_keeps_its_side()
{
    const Resultado<QString> bien = nombre(true);
    QVERIFY(bien);
    QCOMPARE(*bien, QStringLiteral("SLUS_200.62"));
    const Resultado<QString> mal = nombre(false);
    QVERIFY(!mal);
    QVERIFY(!mal.has_value());
    QCOMPARE(mal.error(), QStringLiteral("no hay nombre"));
}

void TestResultado::nothing_to_give_but_a_failure()
{
    QVERIFY(escribir(true));
    const Resultado<> mal = escribir(false);
    QVERIFY(!mal);
    QCOMPARE(mal.error(), QStringLiteral("disco lleno"));
}

void TestResultado::other_failure_types_and_move_only_values()
{
    const Resultado<QString, Motivo> cancelado = Fallo(Motivo::Cancelado);
    QVERIFY(!cancelado);
    QCOMPARE(cancelado.error(), Motivo::Cancelado);
    Resultado<std::unique_ptr<int>> propio = std::make_unique<int>(7);
    QVERIFY(propio);
    const std::unique_ptr<int> sacado = std::move(propio).value();
    QCOMPARE(*sacado, 7);
}

QTEST_GUILESS_MAIN(TestResultado)
#include "test_resultado.moc"
