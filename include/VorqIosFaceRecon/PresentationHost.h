#pragma once
// The widget a host application puts in its window to show the library's
// screens. It shows the screen on top of its modal stack, filling the whole
// widget (full-screen presentation), and keeps the bottom screen alive.
//
//   auto* host = new vorq::PresentationHost(window);       // parented, portrait
//   host->present(controller->getViewController(), true);
//
// The host keeps a portrait frame (for example 390x844); the screens are laid
// out for it and are never rotated. Removing a screen from display at the end
// of a run is the host's task: dismissAll().
//
// Thread safety: a widget; use it on the GUI thread only.

#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>

namespace vorq {

class ViewController;

class PresentationHost : public QWidget {
    Q_OBJECT

public:
    explicit PresentationHost(QWidget* parent = nullptr);
    ~PresentationHost() override;

    // Shows `screen` as the bottom of this host's stack. A host shows one flow
    // at a time: presenting while a screen is up dismisses the old stack first.
    void present(std::shared_ptr<ViewController> screen, bool animated,
                 std::function<void()> completion = {});
    // Takes every screen off; the stack is empty afterwards.
    void dismissAll(bool animated, std::function<void()> completion = {});

    // The bottom and the top of the stack; null when nothing is shown.
    std::shared_ptr<ViewController> rootViewController() const;
    std::shared_ptr<ViewController> topViewController() const;

    // Where the screens are laid out: the whole widget while it is taller
    // than wide; otherwise a portrait frame (390:844) of the widget's height,
    // centred, so that turning the device never rotates a screen.
    QRect screenFrame() const;

signals:
    // The top of the stack changed (a screen was presented or dismissed).
    void topViewControllerChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class ViewController;
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vorq
