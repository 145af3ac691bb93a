// Prints one line: the passes, the milliseconds and the final byte count of
// compress(300, 0.2) on a 4000x3000 photo, the size of a phone's camera shot.
//
// The photo is astronaut.png from the test photo folder scaled up, or, when
// that file is missing, a synthetic picture of gradients and fine noise, which
// JPEG compresses about as badly as a real photo.

#include "utils/Utils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr QSize kPhotoSize(4000, 3000);

QImage syntheticPhoto()
{
    QImage image(kPhotoSize, QImage::Format_RGB32);
    QRandomGenerator random(2024);
    for (int y = 0; y < image.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const double wave = std::sin(x * 0.013) * std::cos(y * 0.021);
            const int noise = int(random.bounded(48)) - 24;
            const int r = std::clamp(int(x * 255 / image.width() + noise), 0, 255);
            const int g = std::clamp(int(128 + 100 * wave + noise), 0, 255);
            const int b = std::clamp(int(y * 255 / image.height() - noise), 0, 255);
            row[x] = qRgb(r, g, b);
        }
    }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QString photoDir = qEnvironmentVariable("VORQ_TEST_PHOTO_DIR", QStringLiteral(VORQ_TEST_PHOTO_DIR));
    const QImage astronaut(QDir(photoDir).filePath("astronaut.png"));
    const bool real = !astronaut.isNull();
    const QImage photo = real
        ? astronaut.scaled(kPhotoSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32)
        : syntheticPhoto();

    int passes = 0;
    QElapsedTimer timer;
    timer.start();
    const QByteArray data = vorq::detail::compress(
        photo, 300, 0.2,
        [&passes](const QImage& working) {
            ++passes;
            return vorq::jpegData(working, 1.0);
        },
        [](const QImage& working, double factor) { return vorq::resized(working, factor, true); });
    const qint64 ms = timer.elapsed();

    std::printf("compress_bench: photo=%s %dx%d first_jpeg_bytes=%lld passes=%d ms=%lld final_bytes=%lld\n",
                real ? "astronaut.png" : "synthetic", photo.width(), photo.height(),
                static_cast<long long>(vorq::jpegData(photo, 1.0).size()), passes,
                static_cast<long long>(ms), static_cast<long long>(data.size()));
    return data.isEmpty() ? 1 : 0;
}
