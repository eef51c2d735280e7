#include "shell/window_maker.h"

#include "shell/shell_rules.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QLayout>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

namespace velmora {

FabricaVentanas::FabricaVentanas(const QString& ruta_icono) : m_ruta_icono(ruta_icono) {}

bool FabricaVentanas::aplicar_icono(QWidget* ventana) const
{
    if (!ventana || !QFileInfo::exists(m_ruta_icono))
        return true;
    // Decoded once, every size the file holds, so that each place the system draws the icon
    // picks its own and no later window decodes the file again.
    if (!m_icono || m_icono_de != m_ruta_icono) {
        QIcon icono;
        QImageReader lector(m_ruta_icono);
        QImage imagen;
        while (lector.read(&imagen)) {
            icono.addPixmap(QPixmap::fromImage(imagen));
            if (!lector.jumpToNextImage())
                break;
        }
        m_icono = icono;
        m_icono_de = m_ruta_icono;
    }
    if (m_icono->isNull())
        return false;
    ventana->setWindowIcon(*m_icono);
    return true;
}

QWidget* FabricaVentanas::nueva_ventana(QWidget* propietario, const QString& titulo,
                                        bool modal) const
{
    auto* ventana = new QWidget(propietario, Qt::Window);
    preparar_ventana(ventana, titulo, modal);
    return ventana;
}

void FabricaVentanas::preparar_ventana(QWidget* ventana, const QString& titulo, bool modal) const
{
    ventana->setAttribute(Qt::WA_DeleteOnClose);
    if (modal)
        ventana->setWindowModality(Qt::ApplicationModal);
    ventana->setWindowTitle(titulo);
    aplicar_icono(ventana);
}

void FabricaVentanas::centrar(QWidget* ventana, int width, int height)
{
    if (!ventana)
        return;
    if (QLayout* disposicion = ventana->layout())
        disposicion->activate();
    const QScreen* pantalla =
        ventana->screen() ? ventana->screen() : QGuiApplication::primaryScreen();
    const QSize tam = pantalla ? pantalla->geometry().size() : QSize();
    ventana->setFixedSize(width, height);
    ventana->move(posicion_centrada(tam.width(), tam.height(), width, height));
}

void FabricaVentanas::posicionar(QWidget* principal, QWidget* ventana)
{
    if (!ventana || !principal)
        return;
    if (QLayout* disposicion = principal->layout())
        disposicion->activate();
    if (QLayout* disposicion = ventana->layout())
        disposicion->activate();
    const QScreen* pantalla =
        principal->screen() ? principal->screen() : QGuiApplication::primaryScreen();
    const QSize tam = pantalla ? pantalla->geometry().size() : QSize();
    const QSize pedido = ventana->sizeHint();
    ventana->move(
        posicion_centrada_en_pantalla(tam.width(), tam.height(), pedido.width(), pedido.height()));
}

} // namespace velmora
