// The review screen against the local face service: the photo shown
// left-mirrored and sent as shown, the sending state, and where each answer
// leads (success screen, or the error screen by the failure rule).
#include "screens_support.h"

#include "models/RequestBodies.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "support/LocalFaceService.h"
#include "support/LocalFaceServiceRoute.h"
#include "viewControllers/DisplayPictureViewController.h"
#include "viewControllers/ErrorViewController.h"
#include "viewControllers/ScreenFlow.h"
#include "viewControllers/SuccessViewController.h"
#include "support/FlowHarness.h"

#include <QBuffer>
#include <QLabel>

using namespace vorq;
using namespace vorq::test;

namespace {

// 80 x 120: top-left quarter red, the rest of the top half green, bottom
// half blue; a picture whose transposition is easy to tell.
QImage cameraPhoto()
{
    // The photo is 80 wide and 120 tall. For y of 60 or more the pixel is blue; above that it is
    // red when x is below 40 and green otherwise.
    QImage photo(80, 120, QImage::Format_RGB32);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 80; ++x)
            photo.setPixelColor(x, y, y >= 60 ? QColor(Qt::blue) : x < 40 ? QColor(Qt::red) : QColor(Qt::green));
    return photo;
}

QByteArray jpeg(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // JPEG at quality 95 is lossy, so the tests compare colours with near() rather than exact
    // values.
    image.save(&buffer, "JPEG", 95);
    return bytes;
}

bool near(const QColor& a, const QColor& b)
{
    // Allows a difference of under 40 on each channel to absorb JPEG artefacts. For example, (230,
    // 20, 10) counts as near red.
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
}

class Review : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        camera = presentStandIn();
        review = DisplayPictureViewController::create(QString(), nullptr, configuration, makeResponse(),
                                                      closures.success(), closures.error());
        camera->present(review, false);
        review->photoOutput(jpeg(cameraPhoto()));
        // Waits up to a scaled 5 s for the photo to be set. Failing here aborts the test, so every
        // test starts with a picture shown.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !review->picture().isNull(); }, FlowHarness::scaledTimeout(5000)));
    }

    // Presses send and waits for the screen that the answer opens.
    std::shared_ptr<ViewController> sendAndWait()
    {
        widget<Button>(*review, "nextButton")->click();
        // Uses EXPECT, so on timeout it returns null. Callers catch that with ASSERT_TRUE on the
        // result.
        EXPECT_TRUE(QTest::qWaitFor([&] { return review->presentedViewController() != nullptr; }, FlowHarness::scaledTimeout(20000)));
        return review->presentedViewController();
    }

    bool reviewing()
    {
        // True only in the review state: picture, send, back and full text visible, loading text
        // hidden and indicator stopped. Tests use it to prove the screen came back to a usable
        // state.
        return widget<ImageView>(*review, "pictureUIImageView")->isVisible() &&
               widget<Button>(*review, "nextButton")->isVisible() && widget<Button>(*review, "backButton")->isVisible() &&
               widget<QLabel>(*review, "fullTextLabel")->isVisible() &&
               !widget<QLabel>(*review, "loadingTextLabel")->isVisible() &&
               !widget<ActivityIndicatorView>(*review, "activityScreen")->isAnimating();
    }

    LocalFaceService service;
    // Members are built in declaration order, so the service exists before the route takes it, and
    // the route is destroyed first.
    LocalFaceServiceRoute route{service};
    std::shared_ptr<VorqIosFaceRecognitionConfiguration> configuration = screenConfiguration();
    std::shared_ptr<StandInScreen> camera;
    std::shared_ptr<DisplayPictureViewController> review;
};

// One scripted failure with the status code and error title it must produce.
struct FailureCase {
    const char* name;
    ScriptedAnswer answer;
    qint64 statusCode;
    QString title;
    QString text; // empty: not checked
};

} // namespace

TEST_F(Review, ShowsThePhotoLeftMirroredAndSendsExactlyThatPicture)
{
    const QImage shown = widget<ImageView>(*review, "pictureUIImageView")->image();
    ASSERT_EQ(shown.size(), QSize(120, 80)) << "transposed";
    // Transposed: the photo's top-left red quarter is still at the top left,
    // its top-right green quarter is now bottom left, its blue bottom half is
    // now the right half.
    EXPECT_TRUE(near(shown.pixelColor(10, 10), Qt::red));
    // Shown pixel (x, y) comes from photo pixel (y, x). Shown (10, 70) reads photo (70, 10), where
    // x ≥ 40 and y < 60, so green. Shown (110, 10) reads photo (10, 110), where y ≥ 60, so blue.
    EXPECT_TRUE(near(shown.pixelColor(10, 70), Qt::green));
    EXPECT_TRUE(near(shown.pixelColor(110, 10), Qt::blue));
    EXPECT_TRUE(reviewing());

    widget<Button>(*review, "nextButton")->click();
    ASSERT_TRUE(service.waitForRequests(1, 20000));
    const RecordedRequest request = service.requests().first();
    EXPECT_EQ(request.route, FaceServiceRoute::Image);
    // The request's image field is base64 text of an encoded picture. Decoding it and testing the
    // same points shows that the transposed picture was sent, not the camera's 80 x 120 original.
    const QImage sent = QImage::fromData(QByteArray::fromBase64(request.json().value("image").toString().toLatin1()));
    ASSERT_EQ(sent.size(), shown.size());
    EXPECT_TRUE(near(sent.pixelColor(10, 70), Qt::green));
    EXPECT_TRUE(near(sent.pixelColor(110, 10), Qt::blue));
}

TEST_F(Review, WhileSendingOnlyTheIndicatorAndTheLoadingTextShow)
{
    // A one-second delay keeps the request pending, so the sending state can be checked right
    // after the press.
    service.setAnswer(FaceServiceRoute::Image, ScriptedAnswer::delayed(1.0));
    widget<Button>(*review, "nextButton")->click();
    EXPECT_TRUE(widget<ActivityIndicatorView>(*review, "activityScreen")->isAnimating());
    EXPECT_TRUE(widget<ActivityIndicatorView>(*review, "activityScreen")->isVisible());
    EXPECT_TRUE(widget<QLabel>(*review, "loadingTextLabel")->isVisible());
    for (const char* name : {"pictureUIImageView", "fullTextLabel", "backButton", "nextButton"})
        EXPECT_FALSE(widget<QWidget>(*review, name)->isVisible()) << name;
    ASSERT_TRUE(QTest::qWaitFor([&] { return review->presentedViewController() != nullptr; }, FlowHarness::scaledTimeout(20000)));
    EXPECT_FALSE(widget<ActivityIndicatorView>(*review, "activityScreen")->isAnimating());
    EXPECT_FALSE(widget<QLabel>(*review, "loadingTextLabel")->isVisible());
    // One press sends exactly one request.
    EXPECT_EQ(service.requests().size(), 1);
}

TEST_F(Review, ADecodedAnswerLeadsToTheSuccessScreenWithTheAnswersKeyOnly)
{
    service.setAnswer(FaceServiceRoute::Image,
                      ScriptedAnswer::withStatus(200, R"({"image_key":"key-42","file_size":10,"width_px":120,)"
                                                      R"("height_px":80,"image_status":"approved","created_at":"now"})"));
    auto success = std::dynamic_pointer_cast<SuccessViewController>(sendAndWait());
    ASSERT_TRUE(success);
    EXPECT_EQ(success->modalPresentationStyle(), ModalPresentationStyle::FullScreen);
    EXPECT_EQ(host.topViewController(), success);
    // The success closure waits for the success screen's own next button.
    EXPECT_TRUE(closures.successes.empty()) << "the success screen is on: nothing until it is confirmed";
    widget<Button>(*success, "nextButton")->click();
    ASSERT_EQ(closures.successes.size(), 1u);
    EXPECT_EQ(closures.successes[0].FaceRecognitionKey, QStringLiteral("key-42"));
    // The key comes from the answer ("key-42"), but the answer's "approved" status is dropped.
    EXPECT_EQ(closures.successes[0].ImageStatus, std::nullopt) << "the answer's image status is not taken";
}

TEST_F(Review, FailedAnswersFollowTheFailureRule)
{
    const QString capture = QString::fromUtf8("Houve um problema na captura...");
    const QString quality = QStringLiteral("Qualidade de Foto Ruim");
    const QString token = QString::fromUtf8("Token inválido...");
    // The title depends on the status: 401 and 403 share the token title whatever the body is, and
    // 422 without a status falls back to the quality title, as does a 404 that is not JSON. A
    // closed connection appears as -1009.
    const std::vector<FailureCase> cases = {
        {"422 close_face", ScriptedAnswer::withStatus(422, R"({"image_status":"close_face"})"), 422, capture,
         QString::fromUtf8("Seu rosto está muito perto! Afaste-se da câmera.")},
        {"422 without a status", ScriptedAnswer::withStatus(422, "{}"), 422, quality, {}},
        {"401", ScriptedAnswer::withStatus(401, R"({"image_status":"close_face"})"), 401, token,
         "Por favor, verifique seu mobile token e tente novamente."},
        {"403 not JSON", ScriptedAnswer::withStatus(403, "denied"), 403, token, {}},
        {"500 close_face", ScriptedAnswer::withStatus(500, R"({"image_status":"close_face"})"), 500,
         QString::fromUtf8("Houve um problema no inesperado..."),
         QString::fromUtf8("Verifique sua conexão com a internet e tente novamente.")},
        {"404 not JSON", ScriptedAnswer::withStatus(404, "<html>not found</html>"), 404, quality, {}},
        {"no answer", ScriptedAnswer::closed(), -1009, QString::fromUtf8("Sem conexão..."),
         "Por favor, reconecte a internet e tente novamente."},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh review screen for each case, over the same camera screen.
        if (auto previous = camera->presentedViewController())
            previous->dismiss(false);
        review = DisplayPictureViewController::create(QString(), nullptr, configuration, makeResponse(),
                                                      closures.success(), closures.error());
        camera->present(review, false);
        review->photoOutput(jpeg(cameraPhoto()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !review->picture().isNull(); }, FlowHarness::scaledTimeout(5000)));
        // Queues one answer for the next image request only, unlike setAnswer in the other tests.
        service.enqueueAnswer(FaceServiceRoute::Image, c.answer);

        LogLines log;
        auto error = std::dynamic_pointer_cast<ErrorViewController>(sendAndWait());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->statusCode(), c.statusCode);
        EXPECT_EQ(widget<QLabel>(*error, "titleLabel")->text(), c.title);
        if (!c.text.isEmpty())
            EXPECT_EQ(widget<QLabel>(*error, "fullTextLabel")->text(), c.text);
        const bool bodyIsJson = c.answer.body && c.answer.body->startsWith('{');
        // The parse failure must be logged exactly when a body exists that does not start with
        // '{', such as "denied" or the HTML page. A closed connection has no body, so nothing is
        // logged.
        EXPECT_EQ(log.contains("JSON parsing failed: "), c.answer.body.has_value() && !bodyIsJson) << c.name;
    }
    EXPECT_TRUE(closures.successes.empty());
    // Failures open the error screen and never reach the flow's error closure.
    EXPECT_EQ(closures.errors, 0);
}

TEST_F(Review, AnUndecodableSuccessIsLoggedAndTheReviewOffersThePhotoAgain)
{
    // A 200 answer without image_key cannot be decoded.
    service.setAnswer(FaceServiceRoute::Image, ScriptedAnswer::withStatus(200, R"({"file_size":1})"));
    LogLines log;
    widget<Button>(*review, "nextButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains("JSON parsing failed: "); }, FlowHarness::scaledTimeout(20000)));
    // Lets pending events finish before checking that no screen opened and the review state came
    // back.
    settle();
    EXPECT_EQ(review->presentedViewController(), nullptr);
    EXPECT_TRUE(reviewing());
}

TEST_F(Review, BackFromTheErrorScreenShowsThePhotoAgainAndBackLeavesForTheCamera)
{
    service.setAnswer(FaceServiceRoute::Image, ScriptedAnswer::withStatus(422, R"({"image_status":"close_face"})"));
    auto error = sendAndWait();
    ASSERT_TRUE(error);
    // Back on the error screen returns to the review, which must show its photo and buttons again.
    widget<Button>(*error, "backButton")->click();
    EXPECT_EQ(host.topViewController(), review);
    EXPECT_TRUE(reviewing()) << "not an empty screen without a way on";

    // Back on the review then leaves for the camera screen.
    widget<Button>(*review, "backButton")->click();
    EXPECT_EQ(host.topViewController(), camera);
}

TEST_F(Review, APhotoWithoutDataOrThatIsNoImageKeepsWhatIsShown)
{
    const QImage before = review->picture();
    // Each of these three inputs, no data, empty bytes and bytes that are not an image, is ignored
    // and leaves the shown picture as it was.
    review->photoOutput(std::nullopt);
    review->photoOutput(QByteArray());
    review->photoOutput(QByteArray("not a photo"));
    settle();
    EXPECT_EQ(widget<ImageView>(*review, "pictureUIImageView")->image(), before);

    // A screen without any photo does not send.
    auto empty = DisplayPictureViewController::create(QString(), nullptr, configuration, makeResponse(),
                                                      closures.success(), closures.error());
    // The old review is dismissed first so the camera screen can present the new one, which never
    // received a photo.
    review->dismiss(false);
    camera->present(empty, false);
    widget<Button>(*empty, "nextButton")->click();
    settle();
    EXPECT_EQ(service.requests().size(), 0);
    // Next stays visible, so the screen never entered the sending state.
    EXPECT_TRUE(widget<Button>(*empty, "nextButton")->isVisible());
}

TEST(FailureRule, ChoosesTheValueAndStatusCodeForTheErrorScreen)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> data;
        std::optional<qint64> status;
        qint64 statusCode;
        std::optional<QString> shownStatus; // ImageStatus of the value handed on
        std::optional<QString> ownAfter;    // ImageStatus of the screen's own value afterwards
        bool logged;
    };
    const std::vector<Case> cases = {
        {"no answer", std::nullopt, std::nullopt, -1009, "no_internet", "own", false},
        {"bytes without a status", QByteArray(R"({"image_status":"close_face"})"), std::nullopt, -1009, "no_internet",
         "own", false},
        {"422 with a status", QByteArray(R"({"image_status":"close_face"})"), 422, 422, "close_face", "close_face", false},
        {"422 without one", QByteArray("{}"), 422, 422, std::nullopt, std::nullopt, false},
        {"401", QByteArray(R"({"image_status":"close_face"})"), 401, 401, "invalid_mobile_token", "close_face", false},
        {"403 not JSON", QByteArray("denied"), 403, 403, "invalid_mobile_token", "own", true},
        {"404 not JSON", QByteArray("<html/>"), 404, 404, "own", "own", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogLines log;
        auto own = makeResponse(QStringLiteral("key-1"), QStringLiteral("own"));
        // Takes the screen's own response, the optional answer bytes and the optional status code,
        // and returns the status code and value for the error screen. It can also rewrite the
        // image status of the passed response.
        const FailureOutcome outcome = failureOutcome(own, c.data, c.status, LogLevel::debug);
        EXPECT_EQ(outcome.statusCode, c.statusCode);
        // From the cases: without a status the result is -1009 and "no_internet", even when bytes
        // exist. For 401 and 403 it is "invalid_mobile_token". For 422 it is the body's status or
        // none, and a 404 that is not JSON keeps "own".
        EXPECT_EQ(outcome.response.ImageStatus, c.shownStatus);
        // The own response takes the body's status whenever the body is JSON. A 422 with "{}"
        // clears it to none, and a body that is not JSON leaves "own" in place.
        EXPECT_EQ(own.ImageStatus, c.ownAfter);
        EXPECT_EQ(own.FaceRecognitionKey, QStringLiteral("key-1"));
        const bool fresh = c.statusCode == -1009 || c.statusCode == 401 || c.statusCode == 403;
        // For -1009, 401 and 403 the handed-on value is built without a key. Otherwise it carries
        // the own key "key-1", which itself never changes.
        EXPECT_EQ(outcome.response.FaceRecognitionKey, fresh ? std::nullopt : std::optional<QString>("key-1"));
        EXPECT_EQ(log.contains("JSON parsing failed: "), c.logged);
    }
}
