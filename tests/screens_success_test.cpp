// The success screen: when the result value leaves through the success
// closure, that it is the value handed over, and the back path.
#include "screens_support.h"

#include "platform/ui/Button.h"
#include "viewControllers/DisplayPictureViewController.h"
#include "viewControllers/SuccessViewController.h"

#include <QLabel>

using namespace vorq;
using namespace vorq::test;

namespace {

// Every success screen here gets the same response, "key-7" and "approved", so each delivered copy
// can be compared against it.
class SuccessScreen : public ScreenTest {
protected:
    std::shared_ptr<SuccessViewController> make(bool showSuccessScreen)
    {
        ScreenOptions options;
        options.showSuccessScreen = showSuccessScreen;
        return SuccessViewController::create(QString(), nullptr, screenConfiguration(options),
                                             makeResponse(QStringLiteral("key-7"), QStringLiteral("approved")),
                                             closures.success(), closures.error());
    }

    // Asserting the count first stops the loop from passing over a wrong number of deliveries.
    // Each delivered response must carry both values.
    void expectAllDelivered(size_t count)
    {
        ASSERT_EQ(closures.successes.size(), count);
        for (const auto& response : closures.successes) {
            EXPECT_EQ(response.FaceRecognitionKey, QStringLiteral("key-7"));
            EXPECT_EQ(response.ImageStatus, QStringLiteral("approved"));
        }
    }
};

} // namespace

// With the screen on, nothing is delivered at creation or at presentation. Each confirmation
// delivers once more, whether by a mouse click or by click().
TEST_F(SuccessScreen, WithTheScreenOnTheValueLeavesOncePerConfirmation)
{
    auto camera = presentStandIn();
    auto screen = make(true);
    EXPECT_TRUE(closures.successes.empty());
    camera->present(screen, false);
    EXPECT_TRUE(closures.successes.empty());
    EXPECT_EQ(widget<QLabel>(*screen, "titleLabel")->text(), "Foto enviada com sucesso!");

    Button* confirm = widget<Button>(*screen, "nextButton");
    QTest::mouseClick(confirm, Qt::LeftButton);
    expectAllDelivered(1);
    confirm->click();
    expectAllDelivered(2);
    // The screen stays: ending the flow is the host's.
    EXPECT_EQ(host.topViewController(), screen);
    EXPECT_EQ(closures.errors, 0);
}

// With the screen off, the value is delivered at creation, before presentation. The screen is
// still shown, and its next button delivers again.
TEST_F(SuccessScreen, WithTheScreenOffTheValueLeavesAtCreationAndAgainOnEachConfirmation)
{
    auto camera = presentStandIn();
    auto screen = make(false);
    expectAllDelivered(1);
    camera->present(screen, false);
    EXPECT_EQ(host.topViewController(), screen) << "shown all the same";
    widget<Button>(*screen, "nextButton")->click();
    expectAllDelivered(2);
}

TEST_F(SuccessScreen, BackReturnsToTheCameraScreenAndDeliversNothing)
{
    auto camera = presentStandIn();
    auto review = presentReview(*camera);
    auto screen = make(true);
    review->present(screen, false);
    widget<Button>(*screen, "backButton")->click();
    EXPECT_EQ(host.topViewController(), camera) << "the review and success screens leave together";

    auto direct = make(true);
    camera->present(direct, false);
    widget<Button>(*direct, "backButton")->click();
    EXPECT_EQ(host.topViewController(), camera);
    EXPECT_TRUE(closures.successes.empty());
    EXPECT_EQ(closures.errors, 0);
}
