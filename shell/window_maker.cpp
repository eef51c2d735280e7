#include "shell/window_maker.h"

#include "shell/shell_rules.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QLayout>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QtEndian>

namespace velmora {

namespace {

// Every picture of an icon file, in its order. Each entry is read on its own: one stored as PNG
// by the PNG reader, any other by the ICO reader as a file of that entry alone, since the ICO
// reader would hand a PNG entry to a content-detecting read. Empty when `datos` is no icon file
// or an entry cannot be read.
QList<QImage> imagenes_de_icono(const QByteArray& datos)
{
    constexpr qsizetype CABECERA = 6;
    constexpr qsizetype ENTRADA = 16;
    const auto* p = reinterpret_cast<const uchar*>(datos.constData());
    if (datos.size() < CABECERA || qFromLittleEndian<quint16>(p) != 0)
        return {};
    const quint16 tipo = qFromLittleEndian<quint16>(p + 2);
    const quint16 cuenta = qFromLittleEndian<quint16>(p + 4);
    if ((tipo != 1 && tipo != 2) || cuenta == 0 || datos.size() < CABECERA + cuenta * ENTRADA)
        return {};
    static const QByteArray FIRMA_PNG("\x89PNG\r\n\x1a\n", 8);
    QList<QImage> imagenes;
    for (int i = 0; i < cuenta; ++i) {
        const uchar* entrada = p + CABECERA + i * ENTRADA;
        const quint32 tamano = qFromLittleEndian<quint32>(entrada + 8);
        const quint32 desde = qFromLittleEndian<quint32>(entrada + 12);
        if (desde > quint64(datos.size()) || tamano > quint64(datos.size()) - desde)
            return {};
        const QByteArray contenido = datos.mid(desde, tamano);
        QImage imagen;
        if (contenido.startsWith(FIRMA_PNG)) {
            imagen = leer_en_formato(contenido, "png");
        } else {
            // The same header and entry, the picture right after them.
            QByteArray solo = datos.first(CABECERA) + datos.mid(CABECERA + i * ENTRADA, ENTRADA);
            qToLittleEndian<quint16>(1, solo.data() + 4);
            qToLittleEndian<quint32>(quint32(CABECERA + ENTRADA), solo.data() + CABECERA + 12);
            imagen = leer_en_formato(solo + contenido, "ico");
        }
        if (imagen.isNull())
            return {};
        imagenes.append(imagen);
    }
    return imagenes;
}

// The pictures of the icon file at `ruta`; a file that is no icon file as read above is left to
// Qt's readers as they come, as a file that may still be readable.
QList<QImage> leer_icono(const QString& ruta)
{
    QFile archivo(ruta);
    if (archivo.open(QIODevice::ReadOnly)) {
        if (QList<QImage> imagenes = imagenes_de_icono(archivo.readAll()); !imagenes.isEmpty())
            return imagenes;
    }
    QList<QImage> imagenes;
    QImageReader lector(ruta);
    QImage imagen;
    while (lector.read(&imagen)) {
        imagenes.append(imagen);
        if (!lector.jumpToNextImage())
            break;
    }
    return imagenes;
}

} // namespace

QImage leer_en_formato(const QByteArray& datos, const char* formato)
{
    QBuffer buffer;
    buffer.setData(datos);
    buffer.open(QIODevice::ReadOnly);
    QImageReader lector(&buffer, formato);
    lector.setAutoDetectImageFormat(false);
    return lector.read();
}

FabricaVentanas::FabricaVentanas(const QString& ruta_icono) : m_ruta_icono(ruta_icono) {}

bool FabricaVentanas::aplicar_icono(QWidget* ventana) const
{
    if (!ventana || !QFileInfo::exists(m_ruta_icono))
        return true;
    // Decoded once, every size the file holds, so that each place the system draws the icon
    // picks its own and no later window decodes the file again.
    if (!m_icono || m_icono_de != m_ruta_icono) {
        QIcon icono;
        for (const QImage& imagen : leer_icono(m_ruta_icono))
            icono.addPixmap(QPixmap::fromImage(imagen));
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
