/*
 * A view controller whose view is a QStackedLayout with one page per screen in m_stack, the top
 * screen being current. Pushing and popping change both m_stack and the layout. They run the
 * lifecycle calls for the screens leaving and arriving only while this controller is presented and
 * nothing covers it. The controller's own lifecycle overrides forward to the top screen. Each
 * pushed screen's lifecycle state keeps a weak link back here, cleared when it is popped.
 * Instances come from create(), because PrivateTag is private and shared_from_this needs a
 * shared_ptr owner.
 */
#include "platform/ui/NavigationController.h"

#include "platform/Log.h"
#include "platform/ui/ViewController_p.h"

#include <QStackedLayout>
#include <QWidget>

#include <algorithm>

namespace vorq {

// A null root leaves the stack empty.
std::shared_ptr<NavigationController> NavigationController::create(std::shared_ptr<ViewController> rootViewController)
{
    auto navigation = std::make_shared<NavigationController>(PrivateTag{});
    if (rootViewController)
        navigation->pushViewController(std::move(rootViewController), false);
    return navigation;
}

NavigationController::NavigationController(PrivateTag)
    : ViewController(QStringLiteral("NavigationController"), nullptr)
{
}

NavigationController::~NavigationController()
{
    for (const auto& screen : m_stack)
        Lifecycle::state(*screen).navigation.reset();
}

QWidget* NavigationController::loadView()
{
    auto* container = new QWidget;
    // The layout exists only once the view is loaded; until then show() does nothing. Screens
    // pushed earlier are added here in stack order.
    m_layout = new QStackedLayout(container);
    m_layout->setContentsMargins(0, 0, 0, 0);
    for (const auto& screen : m_stack)
        m_layout->addWidget(screen->view());
    if (!m_stack.empty())
        m_layout->setCurrentWidget(m_stack.back()->view());
    return container;
}

std::shared_ptr<ViewController> NavigationController::topViewController() const
{
    return m_stack.empty() ? nullptr : m_stack.back();
}

bool NavigationController::isOnDisplay() const
{
    // On display means presented to a host and not covered by a presentation of its own.
    return presentationHost() != nullptr && !presentedViewController();
}

void NavigationController::show(const std::shared_ptr<ViewController>& screen)
{
    if (!m_layout)
        return;
    // Adds a screen's page only once; pages already added by loadView just become current.
    if (m_layout->indexOf(screen->view()) < 0)
        m_layout->addWidget(screen->view());
    m_layout->setCurrentWidget(screen->view());
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> screen, bool animated)
{
    if (!screen)
        return;
    auto& state = Lifecycle::state(*screen);
    // Refused when the screen's state shows a host, an existing navigation controller or a
    // presenting link.
    if (state.host || !state.navigation.expired() || !state.presenting.expired()) {
        Log::system(LogLevel::debug, LogLevel::error,
                    QStringLiteral("NavigationController cannot push %1: that screen is already shown").arg(screen->nibName()));
        return;
    }
    // The form is loaded before anything changes, so if it throws, the stack and the top screen
    // stay as they were.
    screen->view(); // throws when its form cannot be loaded; nothing has changed then
    const bool onDisplay = isOnDisplay();
    const std::shared_ptr<ViewController> previous = topViewController();
    if (onDisplay && previous)
        Lifecycle::willDisappear(*previous, animated);
    // shared_from_this works because create() is the only way to build a controller, and it owns
    // it through a shared_ptr.
    state.navigation = std::static_pointer_cast<NavigationController>(shared_from_this());
    m_stack.push_back(screen);
    show(screen);
    if (onDisplay) {
        Lifecycle::willAppear(*screen, animated);
        layoutPass(*screen);
        Lifecycle::didAppear(*screen, animated);
    }
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated)
{
    // The root stays on the stack, so with one screen or none this returns null.
    if (m_stack.size() <= 1)
        return nullptr;
    const bool onDisplay = isOnDisplay();
    std::shared_ptr<ViewController> leaving = m_stack.back();
    m_stack.pop_back();
    const std::shared_ptr<ViewController> next = m_stack.back();
    if (onDisplay) {
        Lifecycle::willDisappear(*leaving, animated);
        Lifecycle::willAppear(*next, animated);
    }
    show(next);
    // The leaving view is taken out of the layout and unparented, so it leaves this controller's
    // widget tree before it is released.
    if (QWidget* view = Lifecycle::state(*leaving).view) {
        if (m_layout)
            m_layout->removeWidget(view);
        view->hide();
        view->setParent(nullptr);
    }
    Lifecycle::state(*leaving).navigation.reset();
    if (onDisplay) {
        layoutPass(*next);
        Lifecycle::didAppear(*next, animated);
    }
    // The caller may be the leaving screen's own back button.
    releaseLater({leaving});
    return leaving;
}

void NavigationController::viewWillAppear(bool animated)
{
    if (auto top = topViewController())
        Lifecycle::willAppear(*top, animated);
}

// The layout pass reaches only the top screen; hidden pages are not laid out.
void NavigationController::viewDidLayoutSubviews()
{
    if (auto top = topViewController())
        layoutPass(*top);
}

void NavigationController::viewDidAppear(bool animated)
{
    if (auto top = topViewController())
        Lifecycle::didAppear(*top, animated);
}

void NavigationController::viewWillDisappear(bool animated)
{
    if (auto top = topViewController())
        Lifecycle::willDisappear(*top, animated);
}

} // namespace vorq
