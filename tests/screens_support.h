#pragma once
// Test support for the screens: a configuration with the styling options, a
// portrait host without slides, counters for the flow's closures, a plain
// screen that stands in below the screens under test (where the flow has the
// camera screen), and a replacement of the library's bundle whose camera form
// has no actions (the camera screen is not what these tests are about). For
// the camera screen's instruction: the portrait sizes it is checked at, the
// oval its mask draws, and a check that the text's glyphs stay off the oval's
// outline.
#include "VorqIosFaceRecon/PresentationHost.h"
#include "VorqIosFaceRecon/VorqIosFaceRecognitionConfiguration.h"
#include "models/FaceReconResponse_p.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/ui/TextView.h"
#include "platform/ui/ViewController.h"
#include "viewControllers/DisplayPictureViewController.h"
#include "viewControllers/FlowClosures.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QSize& size, std::ostream* out)
{
    *out << size.width() << 'x' << size.height();
}

namespace vorq::test {

struct ScreenOptions {
    std::optional<QString> backgroundColor;
    std::optional<QString> fontColor;
    std::optional<FontFamily> fontFamily;
    bool showSuccessScreen = true;
};

inline std::shared_ptr<VorqIosFaceRecognitionConfiguration> screenConfiguration(const ScreenOptions& options = {})
{
    return std::make_shared<VorqIosFaceRecognitionConfiguration>(
        VorqIosFaceRecognitionEnvironment::Sandbox, QStringLiteral("token-123"), options.backgroundColor,
        options.fontColor, options.fontFamily, true, options.showSuccessScreen, false, AudioConfiguration::Disable,
        QStringLiteral("session-42"), LogLevel::error);
}

// Counts the flow's closures and keeps what they received.
struct Closures {
    std::vector<VorqIosFaceRecognitionControllerResponse> successes;
    int errors = 0;
    int cancels = 0;
    std::function<void()> onCancelCall; // runs inside the cancel closure

    SuccessFunction success()
    {
        return [this](const VorqIosFaceRecognitionControllerResponse& response) { successes.push_back(response); };
    }
    ErrorFunction error()
    {
        return [this](std::shared_ptr<VorqIosFaceRecognitionControllerError>) { ++errors; };
    }
    CancelFunction cancel()
    {
        return [this] {
            ++cancels;
            if (onCancelCall)
                onCancelCall();
        };
    }
};

// Collects the log lines written while it lives.
class LogLines {
public:
    LogLines()
    {
        Log::setObserver([this](Log::Channel, LogLevel, const QString& line) {
            std::lock_guard lock(m_mutex);
            m_lines.append(line);
        });
    }
    ~LogLines() { Log::setObserver({}); }
    QStringList lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    bool contains(const QString& part) const
    {
        for (const QString& line : lines())
            if (line.contains(part))
                return true;
        return false;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

// A plain screen, where the flow has the camera screen below.
class StandInScreen : public ViewController {
public:
    explicit StandInScreen(std::shared_ptr<Bundle> bundle)
        : ViewController(QStringLiteral("StandInScreen"), std::move(bundle))
    {
    }
};

// The library's bundle, copied into a folder whose camera form calls no
// actions; registered under the library's identifier while it lives.
class LibraryBundleCopy {
public:
    explicit LibraryBundleCopy(const QStringList& without = {})
    {
        QDirIterator it(QStringLiteral(":/VorqIosFaceRecon"), QDir::Files);
        while (it.hasNext()) {
            const QString source = it.next();
            QFile::copy(source, m_folder.filePath(QFileInfo(source).fileName()));
            QFile::setPermissions(m_folder.filePath(QFileInfo(source).fileName()),
                                  QFile::ReadOwner | QFile::WriteOwner);
        }
        QFile camera(m_folder.filePath(QStringLiteral("CapturePictureViewController.ui")));
        if (camera.open(QIODevice::ReadOnly)) {
            QString text = QString::fromUtf8(camera.readAll());
            camera.close();
            text.remove(QRegularExpression(QStringLiteral(R"(<property name="action" stdset="0">\s*<string>[^<]*</string>\s*</property>)")));
            if (camera.open(QIODevice::WriteOnly | QIODevice::Truncate))
                camera.write(text.toUtf8());
        }
        QFile standIn(m_folder.filePath(QStringLiteral("StandInScreen.ui")));
        if (standIn.open(QIODevice::WriteOnly))
            standIn.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0"><class>StandInScreen</class><widget class="QWidget" name="StandInScreen"/></ui>
)");
        m_bundle = Bundle(Bundle::libraryIdentifier, m_folder.path()).withoutResources(without);
        Bundle::registerBundle(Bundle::libraryIdentifier, m_bundle);
    }
    ~LibraryBundleCopy() { Bundle::unregisterBundle(Bundle::libraryIdentifier); }

    std::shared_ptr<Bundle> bundle() const { return m_bundle; }
    QString path() const { return m_folder.path(); }

private:
    QTemporaryDir m_folder;
    std::shared_ptr<Bundle> m_bundle;
};

// A portrait host on screen, presentations without slides.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ViewController::setAnimationsEnabled(false);
        host.resize(390, 844);
        host.show();
    }
    void TearDown() override
    {
        host.dismissAll(false);
        settle();
        ViewController::setAnimationsEnabled(true);
    }

    static void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    // A stand-in screen at the bottom of the host's stack.
    std::shared_ptr<StandInScreen> presentStandIn()
    {
        auto standIn = std::make_shared<StandInScreen>(library.bundle());
        host.present(standIn, false);
        return standIn;
    }

    // A review screen (without a photo) presented by `camera`.
    std::shared_ptr<DisplayPictureViewController> presentReview(ViewController& camera)
    {
        auto review = DisplayPictureViewController::create(QString(), nullptr, screenConfiguration(), makeResponse(),
                                                           closures.success(), closures.error());
        camera.present(review, false);
        return review;
    }

    template <typename Widget> static Widget* widget(ViewController& screen, const char* name)
    {
        Widget* found = screen.view()->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    LibraryBundleCopy library;
    PresentationHost host;
    Closures closures;
};

// The portrait sizes the screens are checked at: the smallest phone, the
// phone the screens are drawn for, a small one and a large one.
inline const QSize kPortraitSizes[] = {QSize(320, 568), QSize(390, 844), QSize(375, 667), QSize(430, 932)};

// The camera screen's oval as its mask draws it, in the image view's
// coordinates: inset at the sides by a tenth of the view's width and at top
// and bottom by a fifth of its height.
inline QRectF cameraOval(const QWidget& imageView)
{
    const QRectF bounds = imageView.rect();
    const double side = bounds.width() * 0.1;
    const double top = bounds.height() * 0.2;
    return bounds.adjusted(side, top, -side, -top);
}

// The pixels that carry the glyphs of a text widget, in its window's
// coordinates: the widget rendered on its own over a clear picture, so only
// what it paints itself counts (its box is usually much larger). A glyph
// pixel differs from the widget's own background, read at its corner.
inline QList<QPoint> paintedTextPixels(QWidget& text)
{
    QImage picture(text.size(), QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    text.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    QList<QPoint> pixels;
    if (picture.isNull())
        return pixels;
    const QRgb background = picture.pixel(0, 0);
    const auto distance = [background](QRgb pixel) {
        return std::abs(qAlpha(pixel) - qAlpha(background)) + std::abs(qRed(pixel) - qRed(background))
               + std::abs(qGreen(pixel) - qGreen(background)) + std::abs(qBlue(pixel) - qBlue(background));
    };
    const QPoint origin = text.mapTo(text.window(), QPoint(0, 0));
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (distance(picture.pixel(x, y)) > 96)
                pixels.append(origin + QPoint(x, y));
    return pixels;
}

inline QRect boundingBox(const QList<QPoint>& pixels)
{
    QRect box;
    for (const QPoint& pixel : pixels)
        box |= QRect(pixel, QSize(1, 1));
    return box;
}

// Whether any glyph of `text` is painted on the oval's outline, the band
// 5 points wide that the camera screen strokes along the ellipse.
inline ::testing::AssertionResult textClearOfOvalOutline(QWidget& text, const QWidget& imageView)
{
    QPainterPath ellipse;
    ellipse.addEllipse(cameraOval(imageView));
    QPainterPathStroker stroker;
    stroker.setWidth(5);
    const QPainterPath band = stroker.createStroke(ellipse);
    const QPoint toView = imageView.mapFrom(imageView.window(), QPoint(0, 0));
    const QList<QPoint> glyphs = paintedTextPixels(text);
    int onBand = 0;
    QPoint first;
    for (const QPoint& pixel : glyphs) {
        const QPoint inView = pixel + toView;
        if (band.contains(QPointF(inView) + QPointF(0.5, 0.5)) && onBand++ == 0)
            first = inView;
    }
    if (onBand == 0)
        return ::testing::AssertionSuccess();
    const QRect glyphBox = boundingBox(glyphs).translated(toView);
    const QRectF oval = cameraOval(imageView);
    QString shown = text.property("plainText").toString();
    if (shown.isEmpty())
        shown = text.property("text").toString();
    if (shown.isEmpty())
        shown = text.objectName();
    return ::testing::AssertionFailure()
           << "\"" << shown.toStdString() << "\" is painted on the oval's outline: " << onBand
           << " pixels on the 5-point band, the first at (" << first.x() << ", " << first.y()
           << "); glyphs from y " << glyphBox.top() << " to " << glyphBox.bottom() << ", the oval from y "
           << QString::number(oval.top(), 'f', 1).toStdString() << " to "
           << QString::number(oval.bottom(), 'f', 1).toStdString() << " in a " << imageView.width() << "x"
           << imageView.height() << " image view";
}

// Whether `widget` is shown whole: its box lies inside each of its
// ancestors' boxes (a child is cut off where it leaves its parent), so inside
// the window, and a text view's box holds its whole text.
inline ::testing::AssertionResult wholeInWindow(QWidget& widget)
{
    const QRect box(widget.mapTo(widget.window(), QPoint(0, 0)), widget.size());
    for (QWidget* ancestor = widget.parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        const QRect around(ancestor->mapTo(widget.window(), QPoint(0, 0)), ancestor->size());
        if (!around.contains(box))
            return ::testing::AssertionFailure()
                   << widget.objectName().toStdString() << " at (" << box.x() << ", " << box.y() << ") "
                   << box.width() << "x" << box.height() << " is cut off by "
                   << (ancestor->objectName().isEmpty() ? "its window" : ancestor->objectName().toStdString())
                   << " at (" << around.x() << ", " << around.y() << ") " << around.width() << "x" << around.height();
    }
    if (auto* text = qobject_cast<TextView*>(&widget)) {
        const double needed = text->sizeThatFits(QSizeF(text->width(), 1e9)).height();
        if (needed > text->height())
            return ::testing::AssertionFailure() << "the text \"" << text->text().toStdString() << "\" needs "
                                                 << needed << " points of height, its box has " << text->height();
    }
    return ::testing::AssertionSuccess();
}

} // namespace vorq::test
