#pragma once
// The state that ViewController, PresentationHost and NavigationController
// share: the links of the modal stack and the host's running transition.
//
// Thread safety: GUI thread only, like the classes themselves.

#include "VorqIosFaceRecon/PresentationHost.h"
#include "VorqIosFaceRecon/ViewController.h"

#include <QPointer>
#include <QPropertyAnimation>

#include <functional>
#include <memory>
#include <vector>

namespace vorq {

class Bundle;

struct ViewController::Private {
    QString nibName;
    std::shared_ptr<Bundle> bundle;
    QPointer<QWidget> view;
    bool loading = false;
    ModalPresentationStyle style = ModalPresentationStyle::Automatic;

    std::weak_ptr<ViewController> presenting;
    std::shared_ptr<ViewController> presented;
    std::weak_ptr<NavigationController> navigation;
    // Set while the screen is on a host's stack (as its root or presented).
    QPointer<PresentationHost> host;
};

struct PresentationHost::Private {
    std::shared_ptr<ViewController> root;

    // The transition on its way, if any; finishing it jumps to its end.
    QPointer<QPropertyAnimation> animation;
    std::function<void()> finishTransition;

    // Runs the end of a transition at once (before a new one starts, so two
    // transitions never overlap).
    void finishRunning();

    // Slides `moving` in from below (presenting) or out downwards (dismissing)
    // within `frame`, then calls `done`. Without animation, `done` runs before
    // this returns.
    void slide(PresentationHost* host, QWidget* moving, bool presenting, bool animated,
               std::function<void()> done);
};

// Lifecycle steps that the host and the navigation controller run on a screen.
struct Lifecycle {
    static void willAppear(ViewController& screen, bool animated) { screen.viewWillAppear(animated); }
    static void didAppear(ViewController& screen, bool animated) { screen.viewDidAppear(animated); }
    static void willDisappear(ViewController& screen, bool animated) { screen.viewWillDisappear(animated); }
    static void didLayout(ViewController& screen) { screen.viewDidLayoutSubviews(); }
    static ViewController::Private& state(ViewController& screen) { return *screen.d; }
};

// Puts a screen's view into `frame` of `container`, shows it on top and runs
// one layout pass (the layout is applied first, so the pass sees the final
// geometry).
void placeView(ViewController& screen, QWidget* container, const QRect& frame);
// Applies the view's layout to its current size and runs viewDidLayoutSubviews.
void layoutPass(ViewController& screen);

// The screens from `first` up to the top of its presented chain.
std::vector<std::shared_ptr<ViewController>> presentedChain(const std::shared_ptr<ViewController>& first);

// Drops the references on the next turn of the event loop: a screen may be
// dismissed from inside its own button's click, which must finish first.
void releaseLater(std::vector<std::shared_ptr<ViewController>> screens);

} // namespace vorq
