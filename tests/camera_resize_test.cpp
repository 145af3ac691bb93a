// The camera screen follows its window: a running camera screen that is
// resized shows what one opened at the new size shows (the picture filling
// the window, the oval from the same fractions of it, the texts and the
// arrow whole and clear of its outline, the instruction set smaller only
// while its room is too short), while its camera keeps running and its run
// goes on as it was.
#include "screens_support.h"
#include "support/FlowHarness.h"

#include "models/ChallengeObject.h"
#include "platform/ui/TextView.h"
#include "viewControllers/CapturePictureViewController.h"

#include <QDir>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>

using namespace vorq;
using namespace vorq::test;

namespace {

// The camera shows an even grey: clear inside the oval, darker around it.
const QColor cameraGrey(200, 200, 200);

// Whether a pixel of the screen belongs to the oval's outline: far from
// both the clear and the dimmed grey (the outline is black or green).
bool onOutline(const QColor& pixel)
{
    const auto far = [&](int grey) {
        return std::max({std::abs(pixel.red() - grey), std::abs(pixel.green() - grey), std::abs(pixel.blue() - grey)})
            > 45;
    };
    return far(cameraGrey.red()) && far(int(cameraGrey.red() * 0.7));
}

// The oval's outline as painted, found from the picture's centre outwards
// along its middle row and column: the middle of the first run of outline
// pixels in each direction. Sides that run off the picture stay empty.
struct PaintedOval {
    std::optional<double> left, right, top, bottom;
};

std::optional<double> outlineFrom(const QImage& shot, QPoint start, QPoint step)
{
    std::optional<int> first;
    QPoint at = start;
    for (int i = 0; shot.rect().contains(at); ++i, at += step) {
        const bool outline = onOutline(shot.pixelColor(at));
        if (outline && !first)
            first = i;
        if (!outline && first) {
            const QPointF middle = QPointF(start) + QPointF(step) * ((*first + i - 1) / 2.0);
            return step.x() != 0 ? middle.x() : middle.y();
        }
    }
    return std::nullopt;
}

PaintedOval paintedOval(const QImage& shot)
{
    const QPoint centre(shot.width() / 2, shot.height() / 2);
    return {outlineFrom(shot, centre, QPoint(-1, 0)), outlineFrom(shot, centre, QPoint(1, 0)),
            outlineFrom(shot, centre, QPoint(0, -1)), outlineFrom(shot, centre, QPoint(0, 1))};
}

struct ResizeCase {
    const char* mode;
    bool liveness;
    QSize to;
};

void PrintTo(const ResizeCase& c, std::ostream* out)
{
    *out << c.mode << " to " << c.to.width() << 'x' << c.to.height();
}

class ResizedCameraScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        QImage grey(720, 1280, QImage::Format_RGB32);
        grey.fill(cameraGrey);
        flow.useCamera(ScriptedCamera::fromImages({grey}));
        resizeWindow(QSize(390, 844));
    }

    void resizeWindow(QSize size)
    {
        flow.window.resize(size);
        flow.host->setGeometry(flow.window.rect());
    }

    QWidget* widget(const char* name) const { return FlowHarness::widget<QWidget>(*camera, name); }
    QString instruction() const { return FlowHarness::text(*camera, "OverlayLabel"); }

    void present(bool liveness)
    {
        controller = flow.controller(flow.configuration(liveness));
        flow.host->present(controller->getViewController(), false);
        camera = flow.topAs<CapturePictureViewController>();
        ASSERT_TRUE(camera);
    }

    FlowHarness flow;
    std::shared_ptr<VorqIosFaceRecognitionController> controller;
    std::shared_ptr<CapturePictureViewController> camera;
};

class CameraResize : public ResizedCameraScreen, public ::testing::WithParamInterface<ResizeCase> {};

} // namespace

TEST_P(CameraResize, ShowsWhatTheNewSizeShowsWithoutRestartingTheCamera)
{
    const ResizeCase c = GetParam();
    if (c.liveness)
        flow.service.enqueueAnswer(
            FaceServiceRoute::Challenge,
            ScriptedAnswer::withStatus(200, R"({"challenge_key":"resize","settings":{"directions":["up","left","right"],"challenge_type":"head_movement"},"status":"created"})"));
    ASSERT_NO_FATAL_FAILURE(present(c.liveness));
    const QString expected = c.liveness ? turnInstruction(ChallengeStep::up) : QStringLiteral("Ok, tire a foto!");
    ASSERT_TRUE(QTest::qWaitFor([&] { return instruction() == expected; }, FlowHarness::scaledTimeout(10000)));

    resizeWindow(c.to);
    auto* imageView = widget("cameraUIImageView");
    ASSERT_TRUE(QTest::qWaitFor([&] { return imageView->size() == c.to; }, FlowHarness::scaledTimeout(5000)));
    QTest::qWait(200); // a few frames painted at the new size
    const QImage shot = flow.window.grab().toImage();
    ASSERT_EQ(shot.size(), c.to);
    const QString folder = QStringLiteral(VORQ_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(shot.save(QDir(folder).filePath(
        QStringLiteral("camera_resized_%1_390x844_to_%2x%3.png").arg(c.mode).arg(c.to.width()).arg(c.to.height()))));

    // The oval: whole, inside the window, centred, from the mask's fractions.
    const PaintedOval oval = paintedOval(shot);
    ASSERT_TRUE(oval.left && oval.right && oval.top && oval.bottom) << "the oval runs off the window";
    const QRectF wanted = cameraOval(*imageView);
    EXPECT_NEAR(*oval.left, wanted.left(), 2.5);
    EXPECT_NEAR(*oval.right, wanted.right(), 2.5);
    EXPECT_NEAR(*oval.top, wanted.top(), 2.5);
    EXPECT_NEAR(*oval.bottom, wanted.bottom(), 2.5);
    EXPECT_NEAR(*oval.left, shot.width() - 1 - *oval.right, 2.0) << "the oval is off-centre across";
    EXPECT_NEAR(*oval.top, shot.height() - 1 - *oval.bottom, 2.0) << "the oval is off-centre down";

    // The picture fills the window: no black bars along the right and
    // bottom edges, where an enlarged window would show them.
    int dark = 0;
    for (int y = 0; y < shot.height(); ++y)
        dark += shot.pixelColor(shot.width() - 1, y).lightness() < 60;
    for (int x = 0; x < shot.width(); ++x)
        dark += shot.pixelColor(x, shot.height() - 1).lightness() < 60;
    EXPECT_EQ(dark, 0) << "black bars along the window's edges";

    // The texts and the arrow stay whole and off the outline.
    auto* text = widget("OverlayLabel");
    EXPECT_TRUE(textClearOfOvalOutline(*text, *imageView));
    EXPECT_TRUE(wholeInWindow(*text));
    if (c.liveness) {
        auto* arrow = widget("arrow");
        EXPECT_TRUE(textClearOfOvalOutline(*arrow, *imageView));
        EXPECT_TRUE(wholeInWindow(*arrow));
    }

    // The same camera and the same run go on.
    EXPECT_EQ(flow.camera->openCount(), 1) << "the camera was started again";
    EXPECT_TRUE(flow.camera->isStreaming());
    EXPECT_EQ(instruction(), expected);
    if (c.liveness) {
        ASSERT_TRUE(camera->currentChallenge());
        EXPECT_EQ(camera->currentChallenge()->challengeKey, "resize");
        EXPECT_EQ(flow.requests(FaceServiceRoute::Challenge).size(), 1);
    }
}

// Where the room between the oval and the shutter is too short for the
// instruction, it is set smaller, and at full size again once the room is
// back.
TEST_F(ResizedCameraScreen, InstructionIsSetSmallerOnlyWhileItsRoomIsShort)
{
    flow.setPose(noFace());
    ASSERT_NO_FATAL_FAILURE(present(false));
    auto* text = FlowHarness::widget<TextView>(*camera, "OverlayLabel");
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->text() == "Posicione seu rosto dentro das marcas"; }, FlowHarness::scaledTimeout(10000)));
    const QFont full = text->font();
    EXPECT_EQ(text->document()->defaultFont(), full);

    resizeWindow(QSize(320, 568));
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->window()->size() == QSize(320, 568); }, FlowHarness::scaledTimeout(5000)));
    QTest::qWait(100);
    EXPECT_LT(text->document()->defaultFont().pointSizeF(), full.pointSizeF());
    EXPECT_TRUE(wholeInWindow(*text));
    EXPECT_TRUE(textClearOfOvalOutline(*text, *widget("cameraUIImageView")));

    resizeWindow(QSize(390, 844));
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->window()->size() == QSize(390, 844); }, FlowHarness::scaledTimeout(5000)));
    QTest::qWait(100);
    EXPECT_EQ(text->document()->defaultFont(), full);
    EXPECT_EQ(flow.camera->openCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, CameraResize,
    ::testing::Values(ResizeCase{"manual", false, QSize(320, 568)}, ResizeCase{"manual", false, QSize(430, 932)},
                      ResizeCase{"liveness", true, QSize(320, 568)}, ResizeCase{"liveness", true, QSize(430, 932)}),
    [](const ::testing::TestParamInfo<ResizeCase>& info) {
        return QStringLiteral("%1_%2x%3").arg(info.param.mode).arg(info.param.to.width()).arg(info.param.to.height())
            .toStdString();
    });
