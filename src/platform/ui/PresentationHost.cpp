/*
 * Shows a stack of screens full-screen inside one widget: the root screen sits at the bottom, and
 * presentedChain walks from it to the top screen. In a wide window the screens are drawn in a
 * portrait frame centred on a black surround. Private holds at most one pending transition. slide
 * starts a position animation and stores its completion in finishTransition, and finishRunning
 * runs that completion once, stopping the animation first. present and resizeEvent call
 * finishRunning before they change the stack or the geometry, so a new change never overlaps a
 * running slide.
 */
#include "VorqIosFaceRecon/PresentationHost.h"

#include "platform/Log.h"
#include "platform/ui/ViewController_p.h"

#include <QEasingCurve>
#include <QResizeEvent>

#include <cmath>

namespace vorq {

namespace {

// The phone-sized portrait proportions the screens are drawn for.
constexpr int kPortraitWidth = 390;
constexpr int kPortraitHeight = 844;
// Length of every slide animation, in milliseconds.
constexpr int kSlideMs = 250;

} // namespace

void PresentationHost::Private::finishRunning()
{
    if (!finishTransition)
        return;
    // The callback is moved out and cleared before it runs, so a call that re-enters from inside
    // it finds nothing pending and cannot run it twice.
    std::function<void()> finish = std::move(finishTransition);
    finishTransition = nullptr;
    if (animation) {
        QPropertyAnimation* running = animation;
        animation = nullptr;
        // Disconnecting first keeps the finished connection from reaching finishRunning again.
        running->disconnect();
        running->stop();
        // deleteLater, not delete, because this may be running inside the animation's own finished
        // signal.
        running->deleteLater();
    }
    finish();
}

void PresentationHost::Private::slide(PresentationHost* host, QWidget* moving, bool presenting, bool animated,
                                      std::function<void()> done)
{
    const QRect frame = host->screenFrame();
    // With no animation (disabled, not asked for, or an empty frame), the view is put in place and
    // done runs at once.
    if (!moving || !animated || !ViewController::animationsEnabled() || frame.isEmpty()) {
        if (moving)
            moving->move(frame.topLeft());
        done();
        return;
    }
    const QPoint shown = frame.topLeft();
    // Just under the frame: for a frame at (0,0) of size 390x844 this is (0,844).
    const QPoint below(frame.left(), frame.top() + frame.height());
    auto* animation = new QPropertyAnimation(moving, "pos", host);
    animation->setDuration(kSlideMs);
    // Presenting rises from below and slows to a stop; dismissing falls from the frame, speeding
    // up.
    animation->setEasingCurve(presenting ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
    animation->setStartValue(presenting ? below : shown);
    animation->setEndValue(presenting ? shown : below);
    QPointer<QWidget> guarded(moving);
    finishTransition = [guarded, shown, presenting, done = std::move(done)] {
        // Only a presented view is snapped into place; a leaving view is left for done to take off
        // the display.
        if (guarded && presenting)
            guarded->move(shown);
        done();
    };
    this->animation = animation;
    // The connection's context is the host, so it goes with the host.
    QObject::connect(animation, &QPropertyAnimation::finished, host, [this] { finishRunning(); });
    if (presenting)
        moving->move(below);
    animation->start();
}

PresentationHost::PresentationHost(QWidget* parent)
    : QWidget(parent)
    , d(std::make_unique<Private>())
{
    // What shows around a portrait frame in a wide window.
    QPalette surround = palette();
    surround.setColor(QPalette::Window, Qt::black);
    setPalette(surround);
    setAutoFillBackground(true);
}

PresentationHost::~PresentationHost()
{
    // Dropping the pending completion means destruction never runs presentation callbacks.
    d->finishTransition = nullptr;
    // The screens outlive this widget only as long as others hold them: take
    // their views out first so the widget tree does not delete them twice.
    for (const auto& screen : presentedChain(d->root)) {
        auto& state = Lifecycle::state(*screen);
        state.host = nullptr;
        if (state.view) {
            state.view->hide();
            state.view->setParent(nullptr);
        }
    }
    d->root.reset();
}

QRect PresentationHost::screenFrame() const
{
    const QRect all = rect();
    if (all.height() >= all.width())
        return all;
    // A landscape window gets a portrait-shaped frame, rounded and capped at the window's width,
    // then centred. For example, 1200x844 gives a width of 390 at x = 405.
    const int width = std::min(all.width(), int(std::lround(double(all.height()) * kPortraitWidth / kPortraitHeight)));
    return QRect((all.width() - width) / 2, 0, width, all.height());
}

void PresentationHost::present(std::shared_ptr<ViewController> screen, bool animated, std::function<void()> completion)
{
    if (!screen)
        return;
    // Presenting the current root again changes nothing but still reports completion.
    if (screen == d->root) {
        if (completion)
            completion();
        return;
    }
    auto& incoming = Lifecycle::state(*screen);
    // The request is refused when the screen already has a host, a presenter or a navigation
    // controller.
    if (incoming.host || !incoming.presenting.expired() || !incoming.navigation.expired()) {
        Log::system(LogLevel::debug, LogLevel::error,
                    QStringLiteral("PresentationHost cannot show %1: that screen is already shown").arg(screen->nibName()));
        return;
    }
    // view() throws before anything below has changed.
    screen->view(); // a form that cannot load leaves the current stack as it is
    if (d->root)
        dismissAll(false);
    d->finishRunning();
    d->root = screen;
    incoming.host = this;
    Lifecycle::willAppear(*screen, animated);
    placeView(*screen, this, screenFrame());
    emit topViewControllerChanged();
    d->slide(this, incoming.view, true, animated, [screen, animated, completion = std::move(completion), this] {
        // didAppear is called only if the screen is still in this host when the slide ends.
        if (Lifecycle::state(*screen).host == this)
            Lifecycle::didAppear(*screen, animated);
        if (completion)
            completion();
    });
}

void PresentationHost::dismissAll(bool animated, std::function<void()> completion)
{
    // With an empty stack, a pending slide is still finished and completion still runs.
    if (!d->root) {
        d->finishRunning();
        if (completion)
            completion();
        return;
    }
    // The copy keeps the root alive while dismiss resets d->root.
    std::shared_ptr<ViewController> root = d->root;
    root->dismiss(animated, std::move(completion));
}

std::shared_ptr<ViewController> PresentationHost::rootViewController() const
{
    return d->root;
}

std::shared_ptr<ViewController> PresentationHost::topViewController() const
{
    const auto chain = presentedChain(d->root);
    return chain.empty() ? nullptr : chain.back();
}

void PresentationHost::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Finishing a running slide first stops its stored positions from fighting the new geometry.
    d->finishRunning();
    const QRect frame = screenFrame();
    const auto chain = presentedChain(d->root);
    for (const auto& screen : chain) {
        if (QWidget* view = Lifecycle::state(*screen).view)
            view->setGeometry(frame);
    }
    // Only the top screen gets a layout pass.
    if (!chain.empty())
        layoutPass(*chain.back());
}

} // namespace vorq
