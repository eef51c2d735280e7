#pragma once

// Pictures for the benchmarks that decode, scale and convert art.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QSize>

namespace velmora::bench {

// A picture with gradients, hard edges and fine detail, like scanned cover art, so that the
// JPEG encoder and decoder do realistic work (a flat picture would decode unrealistically fast).
inline QImage scanned_art(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const bool block = ((x / 53) + (y / 71)) % 2 == 0;
            row[x] = qRgb((x * 255) / size.width(), block ? 220 : (y * 255) / size.height(),
                          ((x * y) >> 4) & 0xFF);
        }
    }
    return image;
}

// `image` as a JPEG of quality 90, baseline or progressive.
inline QByteArray jpeg_of(const QImage& image, bool progressive = false)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return out;
}

} // namespace velmora::bench
