#pragma once

// What the listing and game-table tests share: the texts they look for, the disc images and
// tool answers they list, reading the table, and acting on the screens as the user does.
#include "core/juego.h"
#include "platform/platform.h"
#include "shell/app.h"
#include "tests/shell/shell_fixture.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <QWidget>

#include <functional>
#include <optional>

namespace velmora::test {

inline const QString PROCESANDO = QStringLiteral("Velmora For PS2 2.1 (32 Bits) - Procesando");
inline const QString TITULO_CAJAS = QStringLiteral("Velmora For PS2 2.1 (32 Bits) -");
inline const QString NO_ENCONTRADO = QStringLiteral("No encontrado");
// The Windows tool's answer: the system disk, then one PlayStation 2 disk (hdd1:).
extern const QByteArray UN_DISCO_PS2;

QByteArray lineaToc(const QByteArray& codigo, const QByteArray& nombre,
                    const QByteArray& flags = "0");

// Bytes of a small disc image: its code is found only inside it, or nowhere without one.
QByteArray imagen(const QByteArray& codigo = {});

QString fila(const QString& nombre, const QString& codigo);
// The table's rows top to bottom, as "name | code".
QStringList filas(const QTreeWidget* tabla);
QStringList registros(const ListaJuegos& juegos);
QString describir(const std::optional<Juego>& juego);
bool codigosCentrados(const QTreeWidget* tabla);
QList<int> filasSeleccionadas(const QTreeWidget* tabla);

MountedVolume volumenUsb(const QString& raiz);

bool abrirPantallaUnidad(ShellFixture& f);
bool abrirPantallaLibre(ShellFixture& f);
// "Cambiar Modo", then `modo` from the selector once it is on screen.
bool cambiarModo(ShellFixture& f, const QString& modo);
// Chooses `carpeta` through the free screen's button, as the user does.
bool elegirCarpeta(ShellFixture& f, const QString& carpeta);
// Picks a unit in the drive list; every pick lists it again.
void elegirUnidad(App& app, int indice);

void clicFila(QTreeWidget* tabla, int indice, Qt::KeyboardModifiers teclas = {});
// A right click as the window system delivers it: press, the context-menu request, release.
void clicDerecho(QTreeWidget* tabla, const QPoint& enVista);
void clicEncabezado(QTreeWidget* tabla, int seccion);

// Calls `alAbrir` with each progress window as it appears: its listing has started and none
// of its messages has been handled yet (a fast one may be handled before the call that
// started it returns).
class VigiaProgreso final : public QObject
{
public:
    explicit VigiaProgreso(std::function<void(QWidget*)> alAbrir) : m_alAbrir(std::move(alAbrir))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

    bool eventFilter(QObject* objeto, QEvent* evento) override
    {
        if (evento->type() == QEvent::Show && objeto->isWidgetType()) {
            auto* ventana = static_cast<QWidget*>(objeto);
            if (ventana->isWindow() && ventana->windowTitle() == PROCESANDO)
                m_alAbrir(ventana);
        }
        return false;
    }

private:
    std::function<void(QWidget*)> m_alAbrir;
};

// The screen and the progress window as a listing starts, in one line.
QString estadoAlEmpezar(const App& app, QWidget* ventana);

// What estadoAlEmpezar gives for a listing that started as it must: the reading title,
// nothing listed, the art button off, the bar waiting.
QString empezoLeyendo(const QString& origen);

} // namespace velmora::test
