// Draws the program's logo, link icons and window icon, so that the pictures in resources/ can
// be regenerated from code instead of being edited by hand.
//
//     make_resources <output folder>
//
// Everything is drawn with QPainter from fixed shapes and one named font, so running it again
// on the same system gives the same files.

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>
#include <utility>

namespace {

const QString FONT_FAMILY = QStringLiteral("DejaVu Sans");
const QColor BLUE(0x2f, 0x4f, 0xd0);
const QColor VIOLET(0x7a, 0x3c, 0xd6);
const QColor LAVENDER(0x68, 0x58, 0xc8);

QImage blankImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QFont namedFont(qreal pixelSize, bool bold)
{
    QFont font(FONT_FAMILY);
    font.setPixelSize(qRound(pixelSize));
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QLinearGradient brandGradient(const QRectF& box)
{
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0, BLUE);
    gradient.setColorAt(1, VIOLET);
    return gradient;
}

// A disc: the shining surface, a few grooves and the centre hole.
void drawDisc(QPainter& p, const QPointF& centre, qreal radius)
{
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    p.setPen(Qt::NoPen);
    p.setBrush(brandGradient(box));
    p.drawEllipse(box);

    QRadialGradient sheen(centre - QPointF(radius * 0.35, radius * 0.45), radius * 1.1);
    sheen.setColorAt(0, QColor(255, 255, 255, 110));
    sheen.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(sheen);
    p.drawEllipse(box);

    p.setBrush(Qt::NoBrush);
    for (qreal r : {0.84, 0.70, 0.56}) {
        p.setPen(QPen(QColor(255, 255, 255, 70), radius * 0.025));
        p.drawEllipse(centre, radius * r, radius * r);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 220));
    p.drawEllipse(centre, radius * 0.30, radius * 0.30);
    p.setBrush(brandGradient(box));
    p.drawEllipse(centre, radius * 0.20, radius * 0.20);
    // The hole is cut out, so the window shows through it.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setBrush(Qt::black);
    p.drawEllipse(centre, radius * 0.11, radius * 0.11);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// Largest pixel size, not above maxSize, at which the text fits the given width.
qreal fittingSize(const QString& text, bool bold, qreal maxSize, qreal width)
{
    qreal size = maxSize;
    while (size > 6 && QFontMetricsF(namedFont(size, bold)).horizontalAdvance(text) > width)
        size -= 1;
    return size;
}

QImage drawLogo()
{
    const int width = 300, height = 110;
    QImage image = blankImage(width, height);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    const qreal radius = 48;
    drawDisc(p, QPointF(4 + radius, height / 2.0), radius);

    const qreal left = 2 * radius + 20, textWidth = width - left - 4;
    const QString name = QStringLiteral("Velmora");
    const QString suffix = QStringLiteral("For PS2");
    const QFont nameFont = namedFont(fittingSize(name, true, 50, textWidth), true);
    QFont suffixFont = namedFont(21, true);
    suffixFont.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    const QFontMetricsF nameMetrics(nameFont), suffixMetrics(suffixFont);

    // Both lines together are centred on the disc's middle. Capitals set the visible height;
    // the ascent would leave room for accents that neither line has.
    const qreal gap = 14;
    const qreal block = nameMetrics.capHeight() + gap + suffixMetrics.capHeight();
    const qreal nameBase = (height - block) / 2 + nameMetrics.capHeight();
    const qreal suffixBase = nameBase + gap + suffixMetrics.capHeight();

    QPainterPath namePath;
    namePath.addText(left, nameBase, nameFont, name);
    p.setPen(Qt::NoPen);
    p.setBrush(brandGradient(namePath.boundingRect()));
    p.drawPath(namePath);

    p.setFont(suffixFont);
    p.setPen(LAVENDER);
    p.drawText(QPointF(left + 2, suffixBase), suffix);
    // A short rule after the suffix carries the line to the name's width.
    const qreal ruleStart = left + 2 + suffixMetrics.horizontalAdvance(suffix) + 4;
    const qreal ruleEnd = namePath.boundingRect().right();
    if (ruleEnd - ruleStart > 8) {
        p.setPen(QPen(VIOLET, 3, Qt::SolidLine, Qt::RoundCap));
        const qreal y = suffixBase - suffixMetrics.capHeight() / 2;
        p.drawLine(QPointF(ruleStart, y), QPointF(ruleEnd - 2, y));
    }
    return image;
}

QImage drawVideoIcon()
{
    QImage image = blankImage(20, 20);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xd9, 0x3a, 0x32));
    p.drawRoundedRect(QRectF(1, 3.5, 18, 13), 4, 4);
    p.setBrush(Qt::white);
    const QPointF play[] = {{7.5, 6}, {7.5, 14}, {14.5, 10}};
    p.drawPolygon(play, 3);
    return image;
}

QImage drawSocialIcon()
{
    QImage image = blankImage(20, 20);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x35, 0x5c, 0xb8));
    p.drawRoundedRect(QRectF(1, 1, 18, 18), 4, 4);

    // A lower-case "f" from two strokes: a stem that bends right at the top, and a bar.
    QPainterPath stem;
    // Whole-pixel edges keep both strokes sharp at this size.
    stem.moveTo(10, 17);
    stem.lineTo(10, 7.5);
    stem.cubicTo(10, 5, 11.5, 4, 14, 4);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::FlatCap));
    p.drawPath(stem);
    p.drawLine(QPointF(7, 9), QPointF(14, 9));
    return image;
}

QImage drawWebIcon()
{
    QImage image = blankImage(20, 20);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(10, 10);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe6, 0xee, 0xfc));
    p.drawEllipse(c, 8.5, 8.5);

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x2a, 0x6a, 0xc8), 1.3));
    p.drawEllipse(c, 3.8, 8.5);
    p.drawLine(QPointF(1.5, 10), QPointF(18.5, 10));
    // The parallels are gently curved, as on a globe seen from slightly above.
    QPainterPath parallels;
    parallels.moveTo(3.6, 5.2);
    parallels.quadTo(10, 7.2, 16.4, 5.2);
    parallels.moveTo(3.6, 14.8);
    parallels.quadTo(10, 16.4, 16.4, 14.8);
    p.drawPath(parallels);
    p.setPen(QPen(QColor(0x1d, 0x4f, 0xa0), 1.5));
    p.drawEllipse(c, 8.5, 8.5);
    return image;
}

// The window icon: a rounded square in the logo's colours with the edge of a disc and a "V".
QImage drawAppIcon(int size)
{
    QImage image = blankImage(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);

    const QRectF square(0.5, 0.5, 63, 63);
    p.setPen(Qt::NoPen);
    p.setBrush(brandGradient(square));
    p.drawRoundedRect(square, 14, 14);

    // At 16 pixels the disc's rings only blur the letter, so the smallest size is the V alone.
    if (size > 16) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(255, 255, 255, 90), 4));
        p.drawEllipse(QPointF(32, 32), 23, 23);
        p.setPen(QPen(QColor(255, 255, 255, 50), 1.2));
        p.drawEllipse(QPointF(32, 32), 18, 18);
    }

    const QPointF v[] = {{15, 15}, {24.5, 15}, {32, 38},  {39.5, 15},
                         {49, 15}, {36.5, 50}, {27.5, 50}};
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPolygon(v, 7);
    return image;
}

// One icon entry as Windows' oldest readers expect it: a 32-bit DIB with doubled height, the
// colour rows bottom-up, then the 1-bit transparency mask.
QByteArray dibEntry(const QImage& source)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width(), h = image.height();
    const int maskStride = ((w + 31) / 32) * 4;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint32(40) << qint32(w) << qint32(2 * h) << quint16(1) << quint16(32) << quint32(0)
        << quint32(w * h * 4 + maskStride * h) << qint32(0) << qint32(0) << quint32(0)
        << quint32(0);
    for (int y = h - 1; y >= 0; --y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            out << quint32(row[x]);
    }
    for (int y = h - 1; y >= 0; --y) {
        QByteArray mask(maskStride, '\0');
        for (int x = 0; x < w; ++x)
            if (qAlpha(image.pixel(x, y)) == 0)
                mask[x / 8] = char(mask[x / 8] | (0x80 >> (x % 8)));
        out.writeRawData(mask.constData(), mask.size());
    }
    return bytes;
}

// Qt's own ico writer holds one picture only, so the container is put together here. The
// 256-pixel entry is stored as PNG, as Windows does with its own large icons.
QByteArray icoFile(const QList<QImage>& images)
{
    QList<QByteArray> entries;
    for (const QImage& image : images) {
        if (image.width() < 256) {
            entries << dibEntry(image);
            continue;
        }
        // A failed save leaves the entry empty, and the read-back check reports it.
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        entries << png;
    }
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(images.size());
    quint32 offset = 6 + 16 * images.size();
    for (int i = 0; i < images.size(); ++i) {
        const int side = images[i].width();
        out << quint8(side >= 256 ? 0 : side) << quint8(side >= 256 ? 0 : side) << quint8(0)
            << quint8(0) << quint16(1) << quint16(32) << quint32(entries[i].size()) << offset;
        offset += entries[i].size();
    }
    for (const QByteArray& entry : entries)
        out.writeRawData(entry.constData(), entry.size());
    return bytes;
}

bool samePixels(const QImage& a, const QImage& b)
{
    return a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

// Reads the file back through Qt's ico plugin, which is what the program itself will use.
bool checkIco(const QString& path, const QList<QImage>& images, QString* error)
{
    QImageReader reader(path, "ico");
    if (reader.imageCount() != images.size()) {
        *error =
            QStringLiteral("Qt lee %1 imágenes, no %2").arg(reader.imageCount()).arg(images.size());
        return false;
    }
    for (int i = 0; i < images.size(); ++i) {
        const QImage back = reader.jumpToImage(i) ? reader.read() : QImage();
        if (back.isNull() || !samePixels(back, images[i])) {
            *error =
                QStringLiteral("la imagen %1 no se lee igual: %2").arg(i).arg(reader.errorString());
            return false;
        }
    }
    return true;
}

bool writeFile(const QString& path, const QByteArray& bytes, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

bool writePng(const QString& path, const QImage& image, QString* error)
{
    if (!image.save(path, "PNG")) {
        *error = QStringLiteral("no se pudo guardar el PNG");
        return false;
    }
    if (!samePixels(QImage(path), image)) {
        *error = QStringLiteral("el PNG no se lee igual");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "Uso: make_resources <carpeta de salida>\n");
        return 2;
    }
    // Another font would silently change committed pictures, so it must be the named one.
    const QString found = QFontInfo(namedFont(20, true)).family();
    if (found != FONT_FAMILY) {
        std::fprintf(stderr, "Falta la fuente %s (se encontró %s)\n", qPrintable(FONT_FAMILY),
                     qPrintable(found));
        return 1;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "No se pudo crear la carpeta %s\n", argv[1]);
        return 1;
    }

    QString error;
    const auto report = [&](const QString& name, bool written) {
        const QString path = QDir::toNativeSeparators(folder.filePath(name));
        if (written)
            std::printf("Escrito %s\n", qPrintable(path));
        else
            std::fprintf(stderr, "Error en %s: %s\n", qPrintable(path), qPrintable(error));
        return written;
    };
    const QList<std::pair<QString, QImage>> pictures = {
        {QStringLiteral("main_logo.png"), drawLogo()},
        {QStringLiteral("Youtube_Icon.png"), drawVideoIcon()},
        {QStringLiteral("Facebook_Icon.png"), drawSocialIcon()},
        {QStringLiteral("Web_Icon.png"), drawWebIcon()},
    };
    for (const auto& [name, image] : pictures)
        if (!report(name, writePng(folder.filePath(name), image, &error)))
            return 1;

    const QList<QImage> sizes = {drawAppIcon(16), drawAppIcon(32), drawAppIcon(48),
                                 drawAppIcon(256)};
    const QString ico = folder.filePath(QStringLiteral("icono.ico"));
    if (!report(QStringLiteral("icono.ico"),
                writeFile(ico, icoFile(sizes), &error) && checkIco(ico, sizes, &error)))
        return 1;
    return 0;
}
