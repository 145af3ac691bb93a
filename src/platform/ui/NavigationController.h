#pragma once
// A screen that holds a stack of screens and shows the top one (the host's
// own navigation, when it pushes the library's screens instead of presenting
// them). The library presents its screens modally; this exists so that the
// back-button rule, "popped by the navigation controller when there is one",
// has a controller to pop.
//
// Pushing and popping switch screens at once (no slide); the lifecycle of the
// screens involved runs as for a presentation. A screen on the stack answers
// navigationController() with this controller; presentations made from it
// are made from the controller, which fills the host.
//
// Thread safety: a GUI object; use it on the GUI thread only.

#include "platform/ui/ViewController.h"

#include <memory>
#include <vector>

class QStackedLayout;

namespace vorq {

class NavigationController : public ViewController {
    Q_OBJECT
    struct PrivateTag {};

public:
    static std::shared_ptr<NavigationController> create(std::shared_ptr<ViewController> rootViewController);
    NavigationController(PrivateTag);
    ~NavigationController() override;

    // Loads the screen's form (throws InterfaceLoadError when it cannot) and
    // shows it on top. A screen that is already on display is refused.
    void pushViewController(std::shared_ptr<ViewController> screen, bool animated);
    // Takes the top screen off and returns it; the root screen stays, so with
    // one screen on the stack this does nothing and returns null.
    std::shared_ptr<ViewController> popViewController(bool animated);

    std::vector<std::shared_ptr<ViewController>> viewControllers() const { return m_stack; }
    std::shared_ptr<ViewController> topViewController() const;

protected:
    QWidget* loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    bool isOnDisplay() const;
    void show(const std::shared_ptr<ViewController>& screen);

    std::vector<std::shared_ptr<ViewController>> m_stack;
    QStackedLayout* m_layout = nullptr;
};

} // namespace vorq
