// Workers that run detached from the UI thread are counted, and the end of the application
// object waits for them instead of tearing Qt down under them.
#include "core/background_work.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace velmora;

class TestBackgroundWork : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void counted_while_running()
    {
        std::promise<void> soltar;
        std::shared_future<void> senal = soltar.get_future().share();
        en_segundo_plano([senal] { senal.wait(); });
        en_segundo_plano([senal] { senal.wait(); });
        QCOMPARE(trabajos_en_curso(), 2);
        QVERIFY(!esperar_trabajos(50));
        soltar.set_value();
        QVERIFY(esperar_trabajos(5000));
        QCOMPARE(trabajos_en_curso(), 0);
    }

    void application_end_waits_for_workers()
    {
        std::atomic<bool> terminado{false};
        {
            int argc = 1;
            char nombre[] = "test";
            char* argv[] = {nombre, nullptr};
            QCoreApplication aplicacion(argc, argv);
            en_segundo_plano([&terminado] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                terminado = true;
            });
        }
        QVERIFY(terminado);
    }

    void application_end_gives_up_on_a_worker_that_hangs()
    {
        std::promise<void> soltar;
        std::shared_future<void> senal = soltar.get_future().share();
        QElapsedTimer reloj;
        {
            int argc = 1;
            char nombre[] = "test";
            char* argv[] = {nombre, nullptr};
            QCoreApplication aplicacion(argc, argv);
            en_segundo_plano([senal] { senal.wait(); });
            reloj.start();
        }
        QVERIFY(reloj.elapsed() < 30000);
        QCOMPARE(trabajos_en_curso(), 1);
        soltar.set_value();
        QVERIFY(esperar_trabajos(5000));
    }
};

QTEST_APPLESS_MAIN(TestBackgroundWork)
#include "test_background_work.moc"
