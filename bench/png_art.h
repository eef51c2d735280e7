#pragma once

// Art of the shapes the program writes as PNGs, drawn in code so that the PNG size benchmark
// (bench_png_size) and the PNG writer's test (test_png_writer) work on the same pixels: photos
// with noise where filtering matters, flat drawings where long repeats do, text with sharp edges.
// Text needs a QGuiApplication.

#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSize>
#include <QString>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace velmora::bench {

// A fixed noise, the same on every run and every system.
class Ruido
{
public:
    explicit Ruido(std::uint32_t semilla) : estado_(semilla * 2654435761u + 1u) {}
    // Uniform in [-amplitud, amplitud].
    int siguiente(int amplitud)
    {
        estado_ ^= estado_ << 13;
        estado_ ^= estado_ >> 17;
        estado_ ^= estado_ << 5;
        return static_cast<int>(estado_ % static_cast<std::uint32_t>(2 * amplitud + 1)) - amplitud;
    }

private:
    std::uint32_t estado_;
};

inline int acotar(double v)
{
    return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v);
}

// A photograph-like area: smooth colour waves of a few sizes, a lit spot, and sensor noise.
inline QImage foto(QSize tamano, std::uint32_t semilla, int ruido = 6)
{
    QImage imagen(tamano, QImage::Format_RGB32);
    Ruido r(semilla);
    const double w = tamano.width(), h = tamano.height();
    for (int y = 0; y < tamano.height(); ++y) {
        auto* fila = reinterpret_cast<QRgb*>(imagen.scanLine(y));
        for (int x = 0; x < tamano.width(); ++x) {
            const double u = x / w, v = y / h;
            const double luz = std::exp(-((u - 0.35) * (u - 0.35) + (v - 0.4) * (v - 0.4)) * 6.0);
            const double ondas = 30 * std::sin(u * 7.0 + v * 3.0 + semilla) +
                                 18 * std::sin(u * 23.0 - v * 17.0) +
                                 8 * std::sin((u + v) * 61.0 + semilla * 0.5);
            fila[x] = qRgb(acotar(70 + 120 * luz + ondas + 40 * v + r.siguiente(ruido)),
                           acotar(60 + 90 * luz + ondas * 0.7 + 60 * u + r.siguiente(ruido)),
                           acotar(90 + 60 * luz - ondas * 0.5 + 50 * (1 - v) + r.siguiente(ruido)));
        }
    }
    return imagen;
}

// A 768×432 background: a photograph.
inline QImage fondo_foto()
{
    return foto(QSize(768, 432), 1);
}

// A 512×704 cover: flat title bands with lettering over a photograph.
inline QImage caratula_con_bandas()
{
    QImage imagen = foto(QSize(512, 704), 2);
    QPainter p(&imagen);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(0, 0, 512, 112, QColor(16, 32, 120));
    p.fillRect(0, 112, 512, 6, QColor(230, 190, 20));
    p.fillRect(0, 620, 512, 84, Qt::black);
    p.fillRect(24, 638, 48, 48, Qt::white);
    p.setPen(Qt::white);
    QFont titulo;
    titulo.setPixelSize(56);
    titulo.setBold(true);
    p.setFont(titulo);
    p.drawText(QRect(0, 10, 512, 92), Qt::AlignCenter, QStringLiteral("STORM RIDERS"));
    QFont pie;
    pie.setPixelSize(16);
    p.setFont(pie);
    p.drawText(QRect(90, 640, 400, 44), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("Lorvane Interactive · 1-2 players · Memory card 120 KB"));
    return imagen;
}

// A 300×300 icon: a photograph, a little noisier.
inline QImage icono_foto()
{
    return foto(QSize(300, 300), 3, 9);
}

// A 300×300 logo on a transparent ground: flat shapes with soft edges and a see-through shadow.
inline QImage logo_con_alfa()
{
    QImage imagen(300, 300, QImage::Format_ARGB32);
    imagen.fill(Qt::transparent);
    QPainter p(&imagen);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 90));
    p.drawEllipse(QRectF(34, 40, 240, 240));
    p.setBrush(QColor(200, 30, 40));
    p.drawEllipse(QRectF(26, 26, 240, 240));
    p.setBrush(QColor(250, 250, 245));
    p.drawRoundedRect(QRectF(70, 110, 152, 70), 16, 16);
    QPainterPath estrella;
    for (int i = 0; i < 10; ++i) {
        const double a = i * std::numbers::pi / 5 - std::numbers::pi / 2;
        const double radio = i % 2 ? 22 : 52;
        const QPointF punto(146 + radio * std::cos(a), 72 + radio * std::sin(a));
        i ? estrella.lineTo(punto) : estrella.moveTo(punto);
    }
    estrella.closeSubpath();
    p.setBrush(QColor(255, 200, 0));
    p.drawPath(estrella);
    p.setBrush(QColor(20, 60, 160, 200));
    p.drawRect(QRectF(60, 200, 172, 26));
    return imagen;
}

// A 640×480 flat gradient, as a plain title card's ground.
inline QImage degradado_liso()
{
    QImage imagen(640, 480, QImage::Format_RGB32);
    QPainter p(&imagen);
    QLinearGradient g(0, 0, 640, 480);
    g.setColorAt(0, QColor(10, 20, 90));
    g.setColorAt(0.6, QColor(120, 40, 140));
    g.setColorAt(1, QColor(250, 170, 60));
    p.fillRect(imagen.rect(), g);
    return imagen;
}

// A 640×448 screenshot of a menu: flat panels, a highlighted entry, lines of text.
inline QImage captura_con_texto()
{
    QImage imagen(640, 448, QImage::Format_RGB32);
    imagen.fill(QColor(12, 16, 28));
    QPainter p(&imagen);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.fillRect(0, 0, 640, 56, QColor(30, 60, 110));
    p.fillRect(24, 80, 592, 340, QColor(22, 28, 46));
    p.fillRect(24, 80 + 3 * 32, 592, 32, QColor(200, 150, 30));
    QFont cabecera;
    cabecera.setPixelSize(28);
    cabecera.setBold(true);
    p.setFont(cabecera);
    p.setPen(Qt::white);
    p.drawText(QRect(24, 0, 592, 56), Qt::AlignVCenter, QStringLiteral("OPCIONES DE PARTIDA"));
    QFont texto;
    texto.setPixelSize(18);
    p.setFont(texto);
    const char* entradas[] = {"Dificultad: Normal", "Vibración: Sí",     "Subtítulos: No",
                              "Continuar partida",  "Guardar en ranura 1", "Cargar partida",
                              "Sonido: Estéreo",    "Pantalla: 4:3",     "Volver"};
    for (int i = 0; i < 9; ++i) {
        p.setPen(i == 3 ? QColor(10, 10, 10) : QColor(220, 225, 235));
        p.drawText(QRect(48, 80 + i * 32, 560, 32), Qt::AlignVCenter,
                   QString::fromUtf8(entradas[i]));
        p.setPen(QColor(120, 130, 150));
        p.drawText(QRect(48, 80 + i * 32, 560, 32), Qt::AlignVCenter | Qt::AlignRight,
                   QString::number(i * 7 + 3));
    }
    QRadialGradient brillo(580, 28, 20);
    brillo.setColorAt(0, QColor(255, 255, 200));
    brillo.setColorAt(1, QColor(30, 60, 110));
    p.setBrush(brillo);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(580, 28), 20, 20);
    return imagen;
}

// A smooth background as it arrives from a catalogue: a two-way gradient saved as a JPEG and
// decoded again, so that its pixels carry the JPEG's small noise. Neither flat nor noisy, it
// is where Huffman codes alone and rows left unfiltered both lose to zlib's match search.
inline QImage degradado_de_jpeg()
{
    QImage imagen(640, 360, QImage::Format_RGB32);
    for (int y = 0; y < imagen.height(); ++y)
        for (int x = 0; x < imagen.width(); ++x)
            imagen.setPixel(x, y, qRgb(x * 255 / 640, y * 255 / 360, 128));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    imagen.save(&buffer, "JPEG", 92);
    return QImage::fromData(jpeg, "JPEG").convertToFormat(QImage::Format_RGB32);
}

// One picture of the table, with whether it is written with its alpha.
struct ArteDePrueba
{
    const char* nombre;
    QImage imagen;
    bool con_alfa;
};

inline std::vector<ArteDePrueba> arte_de_prueba()
{
    return {
        {"background photo 768x432", fondo_foto(), false},
        {"cover bands over photo 512x704", caratula_con_bandas(), false},
        {"icon photo 300x300", icono_foto(), false},
        {"logo flat with alpha 300x300", logo_con_alfa(), true},
        {"flat gradient 640x480", degradado_liso(), false},
        {"screenshot with text 640x448", captura_con_texto(), false},
        {"gradient from a JPEG 640x360", degradado_de_jpeg(), false},
    };
}

} // namespace velmora::bench
