// The arrow image view (animation, alpha), the outline shape layer and the
// instruction text view.
#include "platform/ui/ImageView.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/TextView.h"
#include "utils/Utils.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <gtest/gtest.h>

using namespace vorq;

namespace {

// Each picture is one flat colour, so comparing a displayed image or a single pixel with a colour
// tells which frame is on show.
QImage solid(QColor colour)
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// The picture is a single colour, so any one pixel names it; the centre pixel lies inside the
// drawn picture wherever the view places it.
QColor centreColour(const QPixmap& pixmap)
{
    const QImage image = pixmap.toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

TEST(ImageView, CyclesThroughItsPicturesWithoutEnd)
{
    QWidget window;
    auto* view = new ImageView(&window);
    view->resize(40, 40);
    const QImage red = solid(Qt::red), blue = solid(Qt::blue);
    view->setAnimationImages({red, blue});
    view->setAnimationDuration(0.2);
    // The duration covers one full cycle and is split evenly: 0.2 s over 2 pictures gives 0.1 s,
    // so 100 ms per frame.
    EXPECT_EQ(view->frameIntervalMs(), 100); // one cycle shared by two pictures

    view->startAnimating();
    ASSERT_TRUE(view->isAnimating());
    EXPECT_EQ(view->currentFrameIndex(), 0);
    EXPECT_EQ(view->displayedImage(), red);
    EXPECT_EQ(centreColour(view->pixmap()), QColor(Qt::red));

    // Two full cycles: the first picture comes back, so it repeats.
    QList<int> seen;
    // qWaitFor polls the lambda; an index is recorded only when it differs from the last one
    // recorded, so many polls during one frame count once. Four changes, e.g. 0, 1, 0, 1, are two
    // whole cycles; 10 s leaves wide margin over 100 ms frames.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const int index = view->currentFrameIndex();
        if (seen.isEmpty() || seen.last() != index)
            seen.append(index);
        return seen.size() >= 4;
    }, 10000));
    // Had the animation stopped at its last picture, the list would stall at {0, 1} and the wait
    // above would time out.
    EXPECT_EQ(seen, (QList<int>{0, 1, 0, 1}));
    EXPECT_TRUE(view->isAnimating());
}

TEST(ImageView, StoppingShowsTheStillPicture)
{
    QWidget window;
    auto* view = new ImageView(&window);
    view->resize(40, 40);
    view->setAnimationImages({solid(Qt::red), solid(Qt::blue)});
    view->setAnimationDuration(1.0);
    view->startAnimating();
    view->stopAnimating();
    EXPECT_FALSE(view->isAnimating());
    // Stopping clears the frame index to -1 and leaves no image or pixmap, rather than keeping the
    // last frame on screen.
    EXPECT_EQ(view->currentFrameIndex(), -1);
    EXPECT_TRUE(view->displayedImage().isNull());
    EXPECT_TRUE(view->pixmap().isNull());

    // After the animation has stopped, the still picture set here is what the pixmap shows.
    view->setImage(solid(Qt::green));
    EXPECT_EQ(centreColour(view->pixmap()), QColor(Qt::green));
}

TEST(ImageView, StartingWithoutPicturesDoesNothing)
{
    ImageView view;
    // With an empty picture list the start call is ignored: no timer runs and the index stays -1.
    view.startAnimating();
    EXPECT_FALSE(view.isAnimating());
    EXPECT_EQ(view.currentFrameIndex(), -1);
}

TEST(ImageView, NewPicturesWhileAnimatingRestartTheCycle)
{
    ImageView view;
    view.resize(40, 40);
    view.setAnimationImages({solid(Qt::red), solid(Qt::blue)});
    view.setAnimationDuration(1.0);
    view.startAnimating();
    // Replacing the pictures mid-cycle keeps the animation running but restarts at the first new
    // picture, yellow, not at the old index.
    view.setAnimationImages({solid(Qt::yellow), solid(Qt::cyan)});
    EXPECT_TRUE(view.isAnimating());
    EXPECT_EQ(view.displayedImage(), solid(Qt::yellow));
    // An empty list stops the animation.
    view.setAnimationImages({});
    EXPECT_FALSE(view.isAnimating());
}

TEST(ImageView, AlphaHidesWithoutStoppingTheAnimation)
{
    QWidget window;
    auto* view = new ImageView(&window);
    view->resize(40, 40);
    EXPECT_DOUBLE_EQ(view->alpha(), 1.0);
    view->setAnimationImages({solid(Qt::red), solid(Qt::blue)});
    view->startAnimating();
    // Alpha only changes how the view is drawn; the frame timer keeps running.
    view->setAlpha(0.0);
    EXPECT_DOUBLE_EQ(view->alpha(), 0.0);
    EXPECT_TRUE(view->isAnimating());

    // What reaches the screen: nothing of the picture at alpha 0.
    window.resize(40, 40);
    // A white parent background means that a hidden picture leaves white at the centre, while at
    // alpha 1 the first frame, red, covers it.
    window.setStyleSheet("background: white");
    QImage shot = window.grab().toImage();
    EXPECT_EQ(shot.pixelColor(20, 20), QColor(Qt::white));
    view->setAlpha(1.0);
    shot = window.grab().toImage();
    EXPECT_EQ(shot.pixelColor(20, 20), QColor(Qt::red));

    // Alpha is clamped to the range 0 to 1: 7 reads back as 1, and -1 as 0.
    view->setAlpha(7.0);
    EXPECT_DOUBLE_EQ(view->alpha(), 1.0);
    view->setAlpha(-1.0);
    EXPECT_DOUBLE_EQ(view->alpha(), 0.0);
}

TEST(ImageView, PicturesKeepTheirProportions)
{
    ImageView view;
    view.resize(100, 50);
    QImage wide(40, 10, QImage::Format_ARGB32);
    wide.fill(Qt::red);
    view.setImage(wide);
    // A 40x10 picture (4:1) in a 100x50 view is limited by the width: the scale is 2.5, giving
    // 100x25. Stretching it would give 100x50.
    EXPECT_EQ(view.pixmap().size(), QSize(100, 25));
}

TEST(ShapeLayer, PaintsFillThenStrokeWithTheEvenOddRule)
{
    ShapeLayer layer;
    QPainterPath path;
    // Under the even-odd rule the oval, covered by both the square and itself, crosses the path
    // twice and is left unfilled.
    path.addRect(0, 0, 100, 100);
    path.addEllipse(QRectF(25, 25, 50, 50));
    layer.setFillRule(Qt::OddEvenFill);
    layer.setPath(path);
    layer.setFillColor(QColor(0, 0, 0));
    layer.setStrokeColor(Qt::green);
    // The oval's centre is at x 50 and its radius is 25, so its right edge at x 75 lies under this
    // 6-pixel stroke.
    layer.setLineWidth(6);

    QImage canvas(100, 100, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    // paint() draws straight onto any QPainter, here an image, without needing a widget.
    QPainter painter(&canvas);
    layer.paint(painter);
    painter.end();

    EXPECT_EQ(canvas.pixelColor(50, 50), QColor(Qt::white)) << "the oval is a hole";
    EXPECT_EQ(canvas.pixelColor(10, 50), QColor(Qt::black)) << "outside the oval is filled";
    EXPECT_EQ(canvas.pixelColor(75, 50), QColor(Qt::green)) << "the oval's edge is stroked";
}

TEST(ShapeLayer, TellsItsViewAboutChangesThatShow)
{
    ShapeLayer layer;
    int changes = 0;
    layer.setChangeHandler([&] { ++changes; });
    layer.setStrokeColor(Qt::green);
    layer.setStrokeColor(Qt::green); // same value: nothing to repaint
    layer.setLineWidth(4);
    layer.setFillColor(Qt::transparent);
    layer.setFillRule(Qt::OddEvenFill);
    layer.setPath(QPainterPath());
    // Six setter calls, but the second identical green changes nothing, so the handler runs 5
    // times.
    EXPECT_EQ(changes, 5);
    EXPECT_EQ(layer.strokeColor(), QColor(Qt::green));
    EXPECT_EQ(layer.path().fillRule(), Qt::OddEvenFill);
}

// The camera screen sets and centres its instruction on every frame, mostly
// to what it already shows: that must leave the document and its layout
// alone, while a new text, width or font is measured anew.
TEST(TextView, TheSameTextCentredAgainIsNotLaidOutAgain)
{
    QWidget window;
    window.resize(320, 240);
    auto* view = new TextView(&window);
    view->setGeometry(10, 20, 300, 200);
    QFont font = view->font();
    font.setPixelSize(16);
    view->setFont(font);
    window.show();
    // Waiting for exposure makes the text view lay out and paint in a real shown window before the
    // baseline is taken.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QString text = QStringLiteral("Posicione seu rosto dentro das marcas");
    view->setText(text);
    centerVerticalText(*view);
    QApplication::processEvents();
    const QPointF centred = view->contentOffset();
    // A height of 1e9 means the height never limits the text, so this is the natural height of the
    // text at width 300, one line here.
    const double oneLine = view->sizeThatFits(QSizeF(300, 1e9)).height();

    // contentsChange would fire on any edit of the document and update on any relayout, so zero
    // counts prove that the repeated calls did no work.
    QSignalSpy contents(view->document(), &QTextDocument::contentsChange);
    QSignalSpy relaid(view->document()->documentLayout(), &QAbstractTextDocumentLayout::update);
    for (int frame = 0; frame < 3; ++frame) {
        view->setText(text);
        centerVerticalText(*view);
        QApplication::processEvents();
    }
    EXPECT_EQ(contents.count(), 0);
    EXPECT_EQ(relaid.count(), 0);
    EXPECT_EQ(view->contentOffset(), centred);
    EXPECT_EQ(view->text(), text);

    // What changes the text's height is still measured.
    const QString threeLines = text + QStringLiteral("\n") + text + QStringLiteral("\n") + text;
    view->setText(threeLines);
    EXPECT_GT(contents.count(), 0);
    const double tall = view->sizeThatFits(QSizeF(300, 1e9)).height();
    // Three copies of the line, joined by newlines, must measure well over twice one line; 2.5
    // leaves room for line spacing.
    EXPECT_GT(tall, 2.5 * oneLine);
    EXPECT_GT(view->sizeThatFits(QSizeF(60, 1e9)).height(), tall) << "a narrower width wraps more";
    font.setPixelSize(32);
    view->setFont(font);
    // Doubling the pixel size from 16 to 32 must make the text more than 1.5 times taller.
    EXPECT_GT(view->sizeThatFits(QSizeF(300, 1e9)).height(), 1.5 * tall) << "a larger font is taller";
    view->setText(text);
    centerVerticalText(*view);
    EXPECT_GT(view->contentOffset().y(), centred.y()) << "a larger font leaves less space above";
}
