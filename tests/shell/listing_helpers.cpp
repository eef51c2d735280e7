/*
 * Supports the shell tests by building fake tool output and disc-image bytes, reading a
 * QTreeWidget back as plain "name | code" strings, and driving the screens through a ShellFixture
 * the way a user would. The screen openers call start and then chooseMode, and report success only
 * if no QTest check has failed and the expected frame exists. estadoAlEmpezar and empezoLeyendo
 * work as a pair: one writes the live screen state in a fixed order joined by " | ", and the other
 * gives the expected text in that same order.
 */
#include "tests/shell/listing_helpers.h"

#include "tests/support/hdl_output.h"

#include <QAbstractButton>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <algorithm>

namespace velmora::test {

const QByteArray UN_DISCO_PS2 = queryOutput({{250000, false}, {500107, true}});

QByteArray lineaToc(const QByteArray& codigo, const QByteArray& nombre, const QByteArray& flags)
{
    // The trailing newline lets several TOC lines be concatenated into one tool answer.
    return test::tocLine({codigo, nombre, flags}) + "\n";
}

QByteArray imagen(const QByteArray& codigo)
{
    // With a code such as "ABC_123.45", the bytes hold "cdrom0:\ABC_123.45;1". With no code, they
    // hold no such path, so no code can be found in them.
    return codigo.isEmpty() ? QByteArray("sin codigo") : "cdrom0:\\" + codigo + ";1";
}

QString fila(const QString& nombre, const QString& codigo)
{
    return nombre + QStringLiteral(" | ") + codigo;
}

QStringList filas(const QTreeWidget* tabla)
{
    QStringList r;
    for (int i = 0; i < tabla->topLevelItemCount(); ++i)
        r.append(fila(tabla->topLevelItem(i)->text(0), tabla->topLevelItem(i)->text(1)));
    return r;
}

QStringList registros(const ListaJuegos& juegos)
{
    QStringList r;
    for (const Juego& j : juegos)
        r.append(fila(j.nombre, j.codigo));
    return r;
}

QString describir(const std::optional<Juego>& juego)
{
    if (!juego)
        return QStringLiteral("(ninguno)");
    // A game with no ruta_iso ends in "name | code | ", because the file name of an empty path is
    // empty.
    return fila(juego->nombre, juego->codigo) + QStringLiteral(" | ") +
           QFileInfo(juego->ruta_iso.value_or(QString())).fileName();
}

bool codigosCentrados(const QTreeWidget* tabla)
{
    for (int i = 0; i < tabla->topLevelItemCount(); ++i) {
        // Only column 1, the code, is checked. An empty table counts as centred.
        if (tabla->topLevelItem(i)->textAlignment(1) != Qt::AlignCenter)
            return false;
    }
    return true;
}

QList<int> filasSeleccionadas(const QTreeWidget* tabla)
{
    QList<int> r;
    for (QTreeWidgetItem* item : tabla->selectedItems())
        r.append(tabla->indexOfTopLevelItem(item));
    // Sorting makes the result independent of the order in which the items were selected.
    std::sort(r.begin(), r.end());
    return r;
}

MountedVolume volumenUsb(const QString& raiz)
{
    return {QStringLiteral("/dev/sdb1"), raiz, QStringLiteral("FAT32"),
            QStringLiteral("rw,removable")};
}

bool abrirPantallaUnidad(ShellFixture& f)
{
    f.start();
    f.chooseMode(QStringLiteral("OPL"));
    // QTest::currentTestFailed catches check failures inside chooseMode, which can only return
    // early from that helper.
    return !QTest::currentTestFailed() && f.app->frame_modo_unidad;
}

bool abrirPantallaLibre(ShellFixture& f)
{
    f.start();
    f.chooseMode(QStringLiteral("OSDXMB"));
    return !QTest::currentTestFailed() && f.app->frame_modo_libre;
}

bool cambiarModo(ShellFixture& f, const QString& modo)
{
    QAbstractButton* cambiar = test::findButton(f.root.get(), QStringLiteral("Cambiar Modo"));
    if (!cambiar)
        return false;
    cambiar->click();
    // The selector appears asynchronously, so this polls every 20 ms for up to 10 s. On timeout,
    // chooseMode still runs and records the failure.
    QDeadlineTimer limite(10000);
    while (!test::findButton(f.root.get(), modo) && !limite.hasExpired())
        QTest::qWait(20);
    f.chooseMode(modo);
    return !QTest::currentTestFailed();
}

bool elegirCarpeta(ShellFixture& f, const QString& carpeta)
{
    QAbstractButton* boton =
        test::findButton(f.root.get(), QStringLiteral("Seleccionar Carpeta de Juegos/Descarga"));
    if (!boton)
        return false;
    // The answer is queued before the click, so the prompt finds it as soon as the button asks.
    f.prompts.queueFolder(carpeta);
    boton->click();
    return true;
}

void elegirUnidad(App& app, int indice)
{
    app.combo_unidades->setCurrentIndex(indice);
    // setCurrentIndex does not emit activated, so it is emitted by hand to start the listing as a
    // user's pick would.
    Q_EMIT app.combo_unidades->activated(indice);
}

void clicFila(QTreeWidget* tabla, int indice, Qt::KeyboardModifiers teclas)
{
    QTest::mouseClick(tabla->viewport(), Qt::LeftButton, teclas,
                      tabla->visualItemRect(tabla->topLevelItem(indice)).center());
}

void clicDerecho(QTreeWidget* tabla, const QPoint& enVista)
{
    QWidget* ventana = tabla->window();
    // The click goes to the window handle in window coordinates, so it takes the window system's
    // path and produces the context-menu request.
    QTest::mouseClick(ventana->windowHandle(), Qt::RightButton, {},
                      tabla->viewport()->mapTo(ventana, enVista));
}

void clicEncabezado(QTreeWidget* tabla, int seccion)
{
    QHeaderView* cabecera = tabla->header();
    const QPoint centro(cabecera->sectionViewportPosition(seccion) +
                            cabecera->sectionSize(seccion) / 2,
                        cabecera->height() / 2);
    QTest::mouseClick(cabecera->viewport(), Qt::LeftButton, {}, centro);
}

QString estadoAlEmpezar(const App& app, QWidget* ventana)
{
    // modo_libre decides which screen's widgets are read.
    const QLabel* titulo = app.modo_libre ? app.label_titulo_libre : app.label_titulo;
    const QTreeWidget* tabla = app.modo_libre ? app.tree_libre : app.tree;
    const QPushButton* boton = app.modo_libre ? app.boton_artes_libre : app.boton_artes;
    // findChild returns the first match. A missing bar or label reads as "sin barra" or "sin
    // texto".
    const auto* barra = ventana->findChild<QProgressBar*>();
    const auto* etiqueta = ventana->findChild<QLabel*>();
    return QStringList{
        titulo->text(),
        QStringLiteral("filas %1").arg(tabla->topLevelItemCount()),
        QStringLiteral("juegos %1").arg(app.juegos_cargados.size()),
        boton->isEnabled() ? QStringLiteral("boton activo") : QStringLiteral("boton inactivo"),
        barra ? QStringLiteral("barra %1..%2").arg(barra->minimum()).arg(barra->maximum())
              : QStringLiteral("sin barra"),
        etiqueta ? etiqueta->text() : QStringLiteral("sin texto")}
        .join(QStringLiteral(" | "));
}

QString empezoLeyendo(const QString& origen)
{
    return QStringLiteral("Leyendo juegos de ") + origen +
           QStringLiteral("... | filas 0 | juegos 0 | boton inactivo | barra 0..0 | "
                          "Leyendo lista de juegos...");
}

} // namespace velmora::test
