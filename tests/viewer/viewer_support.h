// What the viewer's tests share: real picture bytes, a picture server on 127.0.0.1, and a viewer
// opened over a started program as the art search would open it.
#pragma once

#include "art/art_layout.h"
#include "shell/app.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/picture_fixtures.h"
#include "tests/support/test_http_server.h"
#include "viewer/art_frame.h"
#include "viewer/visor_de_artes.h"
#include "viewer/whole_list.h"

#include <QCheckBox>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTest>

namespace velmora::test {

// A picture of one colour in the given format ("PNG" or "JPEG").
inline QByteArray bytesImagen(QSize tamano, QColor color, const char* formato = "PNG")
{
    QImage imagen(tamano, QImage::Format_RGB32);
    imagen.fill(color);
    return codificar(imagen, formato);
}

// Serves `bytes` under /img/<nombre> (after `retraso` ms) and gives the picture's URL.
inline QString servir(TestHttpServer& server, const QString& nombre, const QByteArray& bytes,
                      int retraso = 0)
{
    const QByteArray tipo = nombre.endsWith(".jpg") ? "image/jpeg" : "image/png";
    Route ruta = Route::ok(bytes, tipo);
    ruta.delay = std::chrono::milliseconds(retraso);
    server.setRoute("/img/" + nombre.toUtf8(), ruta);
    return server.base() + "/img/" + nombre;
}

// How many requests the server received for this URL.
inline int pedidosDe(const TestHttpServer& server, const QString& url)
{
    const QByteArray objetivo = QUrl(url).path().toUtf8();
    int n = 0;
    for (const QByteArray& t : server.targets())
        n += t == objetivo ? 1 : 0;
    return n;
}

// True when the two colours are the same but for what JPEG shifts.
inline bool colorCercano(QColor a, QColor b)
{
    return qAbs(a.red() - b.red()) < 40 && qAbs(a.green() - b.green()) < 40 &&
           qAbs(a.blue() - b.blue()) < 40;
}

// True when the picture's centre has this colour.
inline bool esDeColor(const QPixmap& foto, QColor color)
{
    return !foto.isNull() &&
           colorCercano(foto.toImage().pixelColor(foto.width() / 2, foto.height() / 2), color);
}

// Waits until the slot shows its thumbnail or its failure, not "Cargando...".
inline bool esperarCarga(ArtFrame* slot, int timeoutMs = 10000)
{
    return QTest::qWaitFor(
        [slot] { return slot->label_imagen->text() != QStringLiteral("Cargando..."); }, timeoutMs);
}

// Waits until every slot of the viewer with pictures shows its thumbnail or its failure.
inline bool esperarMiniaturas(VisorDeArtes* visor, int timeoutMs = 10000)
{
    for (ArtFrame* slot : visor->art_frames) {
        if (slot->label_imagen && !esperarCarga(slot, timeoutMs))
            return false;
    }
    return true;
}

// A viewer for `juego` of `lista`, opened as a search from the table would open it, in `modo`
// over a drive whose root is `raiz` (free mode when `raiz` is empty: then `libre` is the
// download folder).
inline VisorDeArtes* abrirVisor(ShellFixture& f, const QString& modo,
                                const ArtesClasificadas& artes, const ListaJuegos& lista,
                                int indice, const QString& raiz)
{
    App& app = *f.app;
    app.modo_app = modo;
    app.modo_libre = false;
    app.particion_seleccionada = Partition("/dev/sdb1", raiz + "/", "FAT32", "rw,removable");
    app.juegos_cargados = lista;
    auto* visor = new VisorDeArtes(f.root.get(), artes, lista.at(indice), lista, app);
    app.active_visor_artes = visor->ventana.data();
    return visor;
}

// The slot of a category, or nullptr.
inline ArtFrame* slotDe(VisorDeArtes* visor, const QString& categoria)
{
    for (ArtFrame* slot : visor->art_frames) {
        if (slot->categoria == categoria)
            return slot;
    }
    return nullptr;
}

// An answer with these URLs in these categories and the others empty.
inline ArtesClasificadas artesCon(const QMap<QString, QStringList>& urls)
{
    ArtesClasificadas artes = artes_vacias();
    for (auto it = urls.cbegin(); it != urls.cend(); ++it)
        artes.insert(it.key(), it.value());
    return artes;
}

// Alpha and Gamma have codes; Beta's code was found nowhere.
inline const ListaJuegos TRES_JUEGOS = {
    {"Alpha", "SLUS_200.62", std::nullopt},
    {"Beta", "No encontrado", std::nullopt},
    {"Gamma", "SCES_500.00", std::nullopt},
};

// A left (or other) click on a slot's picture.
inline void clicEnImagen(ArtFrame* slot, Qt::MouseButton boton = Qt::LeftButton)
{
    QTest::mouseClick(slot->label_imagen, boton);
}

} // namespace velmora::test
