// The presentation layer: forms loaded lazily from a bundle, outlets and
// actions, the modal stack with its lifecycle order, the back-button rule,
// the slide, and the portrait host.
#include "VorqIosFaceRecon/PresentationHost.h"
#include "support/ChildProcess.h"
#include "support/FlowHarness.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

// Readable failures for texts and lists of texts.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

using namespace vorq;

namespace {

using Events = std::shared_ptr<QStringList>;

// Builds a Designer .ui document whose top QWidget is both classed and named after name, with
// children placed inside a vertical layout. arg(name, children) fills all three %1 and the %2.
QString form(const QString& name, const QString& children)
{
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>%1</class>
 <widget class="QWidget" name="%1">
  <layout class="QVBoxLayout" name="layout">
%2
  </layout>
 </widget>
</ui>
)")
        .arg(name, children);
}

// titleLabel serves as Probe's default outlet. The dynamic property "action" (stdset="0") names
// the slot that a press of nextButton reaches.
const QString kLabelAndButton = QStringLiteral(R"(
   <item><widget class="QLabel" name="titleLabel"><property name="text"><string>Title</string></property></widget></item>
   <item><widget class="QPushButton" name="nextButton">
     <property name="text"><string>Next</string></property>
     <property name="action" stdset="0"><string>pressNextButton</string></property>
   </widget></item>)");

// A screen that records its lifecycle and asks for one outlet at load.
class Probe : public ViewController {
    Q_OBJECT
public:
    // name is both the nib name passed to ViewController and the prefix of recorded events. An
    // empty requiredOutlet makes viewDidLoad ask for no outlet.
    Probe(QString name, std::shared_ptr<Bundle> bundle, Events events, QString requiredOutlet = QStringLiteral("titleLabel"))
        : ViewController(name, std::move(bundle))
        , m_name(std::move(name))
        , m_events(std::move(events))
        , m_requiredOutlet(std::move(requiredOutlet))
    {
    }

    // Counts calls to the slot named by the button's action property.
    int nextPresses = 0;
    QLabel* title = nullptr;
    // Optional hook run after counting; one test uses it to dismiss the screen from inside its own
    // click.
    std::function<void()> onNext;

public slots:
    // Declared as a public slot because the form reaches it by name. A form naming a slot that
    // does not exist fails to load, as in the BadAction case.
    void pressNextButton()
    {
        ++nextPresses;
        if (onNext)
            onNext();
    }

protected:
    // outlet<QLabel> throws when the name is absent or of another type (the NoOutlet and WrongType
    // cases), so "didLoad" is only recorded after a successful load.
    void viewDidLoad() override
    {
        if (!m_requiredOutlet.isEmpty())
            title = outlet<QLabel>(m_requiredOutlet);
        record("didLoad");
    }
    void viewWillAppear(bool) override { record("willAppear"); }
    void viewDidLayoutSubviews() override { record("layout"); }
    void viewDidAppear(bool) override { record("didAppear"); }
    void viewWillDisappear(bool) override { record("willDisappear"); }

private:
    // Events read like "A.didLoad", and all probes share one list, so the test sees the order
    // across screens.
    void record(const char* event) { m_events->append(m_name + QLatin1Char('.') + QLatin1String(event)); }

    QString m_name;
    Events m_events;
    QString m_requiredOutlet;
};

// Each test gets a fresh temporary folder holding forms A, B and C, a bundle "test.forms" over it,
// one shared event list and a visible 390 by 844 host.
class Presentation : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        for (const char* name : {"A", "B", "C"})
            writeForm(QString::fromLatin1(name), form(QString::fromLatin1(name), kLabelAndButton));
        // With animations off, present and dismiss finish within the call, so events and
        // completions can be checked right after it, even when a test passes animated true.
        ViewController::setAnimationsEnabled(false);
        host.resize(390, 844);
        host.show();
    }

    void TearDown() override
    {
        // The stack is emptied and released before animations are switched back on. The animation
        // setting is static and would otherwise carry into the next test.
        host.dismissAll(false);
        settle();
        ViewController::setAnimationsEnabled(true);
    }

    void writeForm(const QString& name, const QString& text)
    {
        // Truncate lets a test overwrite one of the SetUp forms.
        QFile file(folder.filePath(name + QStringLiteral(".ui")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }

    // Every probe shares the fixture's bundle and event list.
    std::shared_ptr<Probe> probe(const QString& name, QString outlet = QStringLiteral("titleLabel"))
    {
        return std::make_shared<Probe>(name, bundle, events, std::move(outlet));
    }

    // Delivers the queued releases of dismissed screens.
    static void settle()
    {
        // Three rounds of posted events and a final processEvents let queued releases finish
        // before a test checks its weak pointers.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // Returns the events so far and clears them, so each check sees only what happened since the
    // last take.
    QStringList takeEvents()
    {
        QStringList taken = *events;
        events->clear();
        return taken;
    }

    // Declaration order matters: folder is initialised before bundle, so folder.path() is valid in
    // bundle's initialiser. host comes last and is destroyed first.
    QTemporaryDir folder;
    std::shared_ptr<Bundle> bundle = std::make_shared<Bundle>(QStringLiteral("test.forms"), folder.path());
    Events events = std::make_shared<QStringList>();
    PresentationHost host;
};

// Returns the message of an InterfaceLoadError. It returns "(no error)" when nothing is thrown, so
// the checks for expected words fail with readable text; other exception types pass through.
std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const InterfaceLoadError& error) {
        return error.what();
    }
    return "(no error)";
}

} // namespace

// Constructing a probe reads nothing. view() loads the form on first call, returns the same widget
// afterwards and runs didLoad once. Both the simulated mouse click and click() reach the slot,
// hence 2.
TEST_F(Presentation, FormLoadsOnFirstUseOnceAndItsOutletsAndActionsWork)
{
    auto a = probe("A");
    EXPECT_FALSE(a->isViewLoaded());
    EXPECT_TRUE(events->isEmpty());
    QWidget* view = a->view();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(a->isViewLoaded());
    EXPECT_EQ(a->view(), view);
    EXPECT_EQ(takeEvents(), QStringList{"A.didLoad"});
    ASSERT_NE(a->title, nullptr);
    EXPECT_EQ(a->title->text(), "Title");

    auto* next = view->findChild<QPushButton*>("nextButton");
    ASSERT_NE(next, nullptr);
    QTest::mouseClick(next, Qt::LeftButton);
    next->click();
    EXPECT_EQ(a->nextPresses, 2);
}

// An empty name falls back to the meta-object class name "Probe".
TEST_F(Presentation, AnEmptyNibNameMeansTheClassName)
{
    Probe unnamed(QString(), bundle, events);
    EXPECT_EQ(unnamed.nibName(), "Probe");
}

// Every failing form must throw an error that names its file in quotes and says what is wrong.
TEST_F(Presentation, BadFormsGiveAnErrorNamingTheFileAndWhatIsWrong)
{
    writeForm("Broken", "<ui version=\"4.0\"><widget class=\"QWidget\" name=\"x\"><layout");
    writeForm("NotAForm", "just some text");
    writeForm("NoOutlet", form("NoOutlet", QStringLiteral(R"(<item><widget class="QLabel" name="otherLabel"/></item>)")));
    writeForm("WrongType", form("WrongType", QStringLiteral(R"(<item><widget class="QPushButton" name="titleLabel"/></item>)")));
    writeForm("BadAction", form("BadAction", QStringLiteral(R"(
   <item><widget class="QLabel" name="titleLabel"/></item>
   <item><widget class="QPushButton" name="backButton">
     <property name="action" stdset="0"><string>pressBackButton</string></property></widget></item>)")));

    struct Case {
        QString nib;
        std::vector<std::string> mentions;
    };
    // No file is written for "Missing", so that error must also name the bundle identifier.
    const std::vector<Case> cases = {
        {"Missing", {"\"Missing.ui\"", "missing", "test.forms"}},
        {"Broken", {"\"Broken.ui\"", "not a valid form"}},
        {"NotAForm", {"\"NotAForm.ui\"", "not a valid form"}},
        {"NoOutlet", {"\"NoOutlet.ui\"", "\"titleLabel\"", "QLabel"}},
        {"WrongType", {"\"WrongType.ui\"", "\"titleLabel\"", "QLabel"}},
        {"BadAction", {"\"BadAction.ui\"", "\"backButton\"", "\"pressBackButton\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nib.toStdString());
        auto screen = probe(c.nib);
        const std::string message = errorOf([&] { screen->view(); });
        for (const std::string& part : c.mentions)
            EXPECT_NE(message.find(part), std::string::npos) << message;
        // A failed load leaves no view behind, so isViewLoaded stays false.
        EXPECT_FALSE(screen->isViewLoaded());
        // A second attempt fails the same way instead of handing out a half-made view.
        EXPECT_EQ(errorOf([&] { screen->view(); }), message);
    }
}

// A present that throws, whether from a screen or from the host, leaves A on top, unlinked and
// still visible.
TEST_F(Presentation, AFormThatCannotLoadLeavesTheStackAsItWas)
{
    auto a = probe("A");
    host.present(a, false);
    auto missing = probe("Missing");
    EXPECT_THROW(a->present(missing, false), InterfaceLoadError);
    EXPECT_THROW(host.present(probe("Missing"), false), InterfaceLoadError);
    EXPECT_EQ(host.topViewController(), a);
    EXPECT_EQ(a->presentedViewController(), nullptr);
    EXPECT_TRUE(a->view()->isVisible());
}

// A picture missing from the bundle does not fail the load. The ImageView stays empty and exactly
// one log line names both the picture and the form.
TEST_F(Presentation, AMissingFormPictureLeavesTheViewEmptyAndLogsItsName)
{
    writeForm("Pictured", form("Pictured", QStringLiteral(R"(
   <item><widget class="QLabel" name="titleLabel"/></item>
   <item><widget class="vorq::ImageView" name="imageView">
     <property name="imageName" stdset="0"><string>absent.png</string></property></widget></item>)")));
    // The mutex guards lines in case the observer runs on another thread; the observer is removed
    // before lines is read.
    std::mutex mutex;
    QStringList lines;
    Log::setObserver([&](Log::Channel, LogLevel, const QString& line) {
        std::lock_guard lock(mutex);
        lines.append(line);
    });
    auto screen = probe("Pictured");
    ASSERT_NO_THROW(screen->view());
    Log::setObserver({});
    auto* imageView = screen->view()->findChild<ImageView*>("imageView");
    ASSERT_NE(imageView, nullptr);
    EXPECT_TRUE(imageView->image().isNull());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("\"absent.png\"") && lines[0].contains("\"Pictured.ui\"")) << lines[0].toStdString();
}

// The presented screen loads first, then the covered screen gets willDisappear, then the new one
// appears, lays out and gets didAppear. Each completion runs after its transition.
TEST_F(Presentation, LifecycleRunsInThePlatformOrder)
{
    auto a = probe("A");
    auto b = probe("B");
    int completions = 0;
    host.present(a, true, [&] { ++completions; });
    EXPECT_EQ(takeEvents(), (QStringList{"A.didLoad", "A.willAppear", "A.layout", "A.didAppear"}));
    a->present(b, true, [&] { ++completions; });
    EXPECT_EQ(takeEvents(), (QStringList{"B.didLoad", "A.willDisappear", "B.willAppear", "B.layout", "B.didAppear"}));
    EXPECT_EQ(completions, 2);
    EXPECT_TRUE(b->view()->isVisible());
    EXPECT_FALSE(a->view()->isVisible()) << "a full-screen presentation covers the presenting view";
    // A presented screen fills the whole host, here 390 by 844.
    EXPECT_EQ(b->view()->geometry(), QRect(0, 0, 390, 844));

    b->dismiss(true, [&] { ++completions; });
    // Dismissal mirrors presentation: B leaves, then A appears again and lays out.
    EXPECT_EQ(takeEvents(), (QStringList{"B.willDisappear", "A.willAppear", "A.layout", "A.didAppear"}));
    EXPECT_EQ(completions, 3);
    EXPECT_TRUE(a->view()->isVisible());

    // Presenting again runs no second viewDidLoad.
    a->present(b, false);
    // B's view is already loaded, so this second present records no "B.didLoad".
    EXPECT_EQ(takeEvents(), (QStringList{"A.willDisappear", "B.willAppear", "B.layout", "B.didAppear"}));
}

// Dismissing B takes C with it. Only the visible top C gets willDisappear, and the links between
// all three are cleared.
TEST_F(Presentation, LinksAreKeptBothWaysAndDismissTakesTheWholeChainAbove)
{
    auto a = probe("A");
    auto b = probe("B");
    auto c = probe("C");
    host.present(a, false);
    a->present(b, false);
    b->present(c, false);
    EXPECT_EQ(a->presentedViewController(), b);
    EXPECT_EQ(b->presentingViewController(), a);
    EXPECT_EQ(c->presentingViewController(), b);
    EXPECT_EQ(host.rootViewController(), a);
    EXPECT_EQ(host.topViewController(), c);
    EXPECT_EQ(c->presentationHost(), &host);
    takeEvents();

    int changes = 0;
    QObject::connect(&host, &PresentationHost::topViewControllerChanged, [&] { ++changes; });
    std::weak_ptr<ViewController> weakB = b, weakC = c;
    b->dismiss(true);
    EXPECT_EQ(takeEvents(), (QStringList{"C.willDisappear", "A.willAppear", "A.layout", "A.didAppear"}))
        << "the covered screen between leaves without appearing";
    // The whole chain leaving counts as one change of the top screen.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(host.topViewController(), a);
    EXPECT_EQ(a->presentedViewController(), nullptr);
    EXPECT_EQ(b->presentingViewController(), nullptr);
    EXPECT_EQ(b->presentedViewController(), nullptr);
    EXPECT_EQ(c->presentationHost(), nullptr);

    // Once the test drops its references and the queue settles, nothing else may keep B or C
    // alive.
    b.reset();
    c.reset();
    settle();
    EXPECT_TRUE(weakB.expired());
    EXPECT_TRUE(weakC.expired());
}

// B dismisses itself from its own button's click while the stack is B's last owner. Its release
// must wait until the click handler has returned.
TEST_F(Presentation, AScreenDismissedFromItsOwnButtonIsReleasedSafely)
{
    auto a = probe("A");
    host.present(a, false);
    std::weak_ptr<ViewController> weakB;
    {
        auto b = probe("B");
        weakB = b;
        Probe* raw = b.get();
        // A raw pointer is captured because a shared_ptr stored in B's own onNext would keep B
        // alive forever.
        b->onNext = [raw] { raw->dismiss(true); };
        a->present(b, false);
    }
    // Only the stack holds B now; its own button takes it off.
    QPushButton* next = weakB.lock()->view()->findChild<QPushButton*>("nextButton");
    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_EQ(host.topViewController(), a);
    settle();
    EXPECT_TRUE(weakB.expired());
}

// Each refused present returns without error and changes nothing.
TEST_F(Presentation, PresentingIsRefusedWhereThePlatformRefusesIt)
{
    auto a = probe("A");
    auto b = probe("B");
    auto c = probe("C");
    // Not on display: nothing happens.
    a->present(b, false);
    EXPECT_EQ(a->presentedViewController(), nullptr);
    EXPECT_FALSE(b->isViewLoaded());

    host.present(a, false);
    a->present(b, false);
    a->present(c, false); // already presenting B
    EXPECT_EQ(a->presentedViewController(), b);
    EXPECT_EQ(c->presentingViewController(), nullptr);
    b->present(a, false); // A is on display already
    EXPECT_EQ(b->presentedViewController(), nullptr);
    EXPECT_EQ(host.topViewController(), b);
    // A second host cannot take a screen that already sits in another host's stack.
    PresentationHost other;
    other.present(b, false); // B belongs to this host's stack
    EXPECT_EQ(other.rootViewController(), nullptr);
    EXPECT_EQ(b->presentationHost(), &host);
}

// Presenting on the host replaces the whole flow A→B with C.
TEST_F(Presentation, HostShowsOneFlowAtATime)
{
    auto a = probe("A");
    auto b = probe("B");
    auto c = probe("C");
    host.present(a, false);
    a->present(b, false);
    takeEvents();
    host.present(c, false);
    EXPECT_EQ(takeEvents(), (QStringList{"C.didLoad", "B.willDisappear", "C.willAppear", "C.layout", "C.didAppear"}))
        << "C loads before the old flow leaves, so a broken form keeps the old one";
    EXPECT_EQ(host.rootViewController(), c);
    // The old root loses its host link.
    EXPECT_EQ(a->presentationHost(), nullptr);

    host.dismissAll(false);
    EXPECT_EQ(host.rootViewController(), nullptr);
    EXPECT_EQ(host.topViewController(), nullptr);
    EXPECT_FALSE(c->view()->isVisible());
}

// leave pops inside a navigation controller and dismisses otherwise.
TEST_F(Presentation, BackButtonRulePopsInANavigationControllerAndDismissesOtherwise)
{
    auto a = probe("A");
    auto b = probe("B");
    host.present(a, false);
    a->present(b, false);
    b->leave(true);
    EXPECT_EQ(host.topViewController(), a);

    auto first = probe("B");
    auto second = probe("C");
    // The navigation controller is created around first as its root and is presented as a single
    // screen.
    auto navigation = NavigationController::create(first);
    a->present(navigation, false);
    navigation->pushViewController(second, false);
    EXPECT_EQ(second->navigationController(), navigation);
    EXPECT_EQ(second->presentationHost(), &host);
    EXPECT_TRUE(second->view()->isVisible());
    takeEvents();

    second->leave(true);
    EXPECT_EQ(takeEvents(), (QStringList{"C.willDisappear", "B.willAppear", "B.layout", "B.didAppear"}));
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    EXPECT_EQ(second->navigationController(), nullptr);
    // The host's top stays the navigation controller, not the screen inside it.
    EXPECT_EQ(host.topViewController(), navigation);
    EXPECT_TRUE(first->view()->isVisible());

    // The root of a navigation controller is never popped.
    first->leave(true);
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    EXPECT_EQ(host.topViewController(), navigation);
}

// With animations on, the completion and didAppear wait until the slide ends, and the view
// finishes at (0, 0). Waits go through FlowHarness::scaledTimeout.
TEST_F(Presentation, AnimatedPresentationSlidesInAndCompletesAfterTheSlide)
{
    ViewController::setAnimationsEnabled(true);
    auto a = probe("A");
    auto b = probe("B");
    host.present(a, false);
    bool presented = false;
    a->present(b, true, [&] { presented = true; });
    EXPECT_FALSE(presented);
    EXPECT_FALSE(events->contains("B.didAppear"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return presented; }, vorq::test::FlowHarness::scaledTimeout(5000)));
    EXPECT_TRUE(events->contains("B.didAppear"));
    EXPECT_EQ(b->view()->pos(), QPoint(0, 0));

    // A dismissal that starts while a slide runs first completes that slide.
    auto c = probe("C");
    bool cPresented = false;
    b->present(c, true, [&] { cPresented = true; });
    c->dismiss(true);
    // C's slide completed before the dismissal began, so C's completion has already run when
    // dismiss returns.
    EXPECT_TRUE(cPresented);
    EXPECT_EQ(host.topViewController(), b);
    bool dismissed = false;
    b->dismiss(true, [&] { dismissed = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return dismissed; }, vorq::test::FlowHarness::scaledTimeout(5000)));
    // At the end of the slide out, B's view is hidden.
    EXPECT_FALSE(b->view()->isVisible());
}

// A portrait resize causes one layout, and the view fills the host.
TEST_F(Presentation, HostKeepsAPortraitFrameAndLaysOutOnResize)
{
    auto a = probe("A");
    host.present(a, false);
    takeEvents();
    host.resize(400, 900);
    EXPECT_EQ(takeEvents(), QStringList{"A.layout"});
    EXPECT_EQ(a->view()->geometry(), QRect(0, 0, 400, 900));

    // Turned sideways: the screen stays portrait, centred, full height.
    host.resize(1000, 422);
    // The height stays 422, and the width keeps the 390:844 shape, 422 * 390 / 844 = 195. x is
    // (1000 - 195) / 2 = 402.5, truncated to 402.
    EXPECT_EQ(host.screenFrame(), QRect(402, 0, 195, 422));
    EXPECT_EQ(a->view()->geometry(), host.screenFrame());
    EXPECT_GT(a->view()->height(), a->view()->width());
    EXPECT_FALSE(a->shouldAutorotate());
}

// Destroying the host must not destroy the screens' views. They stay alive, their buttons and
// outlets keep working, and their host link is cleared.
TEST_F(Presentation, ScreensOutliveTheirHostWithWorkingViews)
{
    auto a = probe("A");
    auto b = probe("B");
    QPointer<QWidget> viewA, viewB;
    {
        PresentationHost local;
        local.resize(390, 844);
        local.present(a, false);
        a->present(b, false);
        b->dismiss(false); // B lives on, as a screen held by a running request does
        viewA = a->view();
        viewB = b->view();
    }
    ASSERT_TRUE(viewA);
    ASSERT_TRUE(viewB);
    EXPECT_EQ(a->presentationHost(), nullptr);
    b->view()->findChild<QPushButton*>("nextButton")->click();
    EXPECT_EQ(b->nextPresses, 1);
    EXPECT_EQ(b->title->text(), "Title");
}

// A host may end its application right after dismissing a flow; the screens'
// release is then still queued and must neither hang nor crash the exit.
TEST(PresentationTeardown, ApplicationEndsWithAScreensReleaseStillQueued)
{
    // Runs the separate executable named by VORQ_TEARDOWN_HOST with a timeout, so a hang or crash
    // at exit shows as a failed run instead of stopping this test runner.
    const vorq::test::ChildProcessRun run = vorq::test::runChildProcess(
        QStringLiteral(VORQ_TEARDOWN_HOST), {}, vorq::test::FlowHarness::scaledTimeout(30000));
    ASSERT_TRUE(run.endedNormally()) << run.report();
    EXPECT_EQ(run.exitCode, 0) << run.report();
    // The exact lines prove the order: dismissal first, then the host destroyed, then the
    // application.
    EXPECT_EQ(run.standardOutput, QStringLiteral("dismissed\nhost gone\napplication gone\n"));
}

#include "platform_ui_presentation_test.moc"
