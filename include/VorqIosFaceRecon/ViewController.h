#pragma once
// A screen of the library: a controller that owns one root widget, loaded
// lazily from the interface file (a Qt Designer .ui form) named after the
// screen's class in a resource bundle, and presented modally, full screen, by a
// PresentationHost that the host application puts in its window.
//
// Lifecycle, in the platform's order: viewDidLoad() once, when view() is first
// asked for; then, at each presentation, viewWillAppear(), one or more
// viewDidLayoutSubviews() passes (one per resize of the host and one right
// after the screen is shown), viewDidAppear(); and viewWillDisappear() when the
// screen leaves the top of the stack or is dismissed.
//
// Presentation: present() puts another screen on top of this one (the
// presenting/presented links are kept both ways); dismiss() takes this
// screen and everything it presented off the stack. A screen that leaves by its
// back button calls leave(): popped by its navigation controller when it has
// one, otherwise dismissed, animated.
//
// Screens are portrait only; turning the device never rotates a screen.
//
// Ownership: screens are held by std::shared_ptr. A presented screen is kept
// alive by the screen that presented it (and the bottom of the stack by its
// host); a dismissed screen is released once nothing else holds it, at the
// latest on the next turn of the GUI event loop (a screen may dismiss itself
// from its own button, whose click is still being delivered).
//
// Interface files: widgets are found by objectName. A button whose dynamic
// property "action" holds a slot name of the screen (for example
// "pressNextButton") calls that slot, without arguments, when clicked; a
// name that the screen lacks is a load error. An image view whose property
// "imageName", or a button whose property "iconName", names an image of the
// screen's bundle shows it; a missing image leaves the view empty and logs a
// line naming the image and the form (the screen still shows its texts).
// Library widgets are named in forms by their class ("vorq::Button",
// "vorq::Label", "vorq::ImageView", "vorq::TextView", "vorq::StackView",
// "vorq::ActivityIndicatorView").
//
// Screens are made in code only; there is no creation from an archive.
//
// Thread safety: a GUI object; use it on the GUI thread only.

#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <stdexcept>



namespace vorq {

class Bundle;
class PresentationHost;
class NavigationController;

enum class ModalPresentationStyle { Automatic, FullScreen };

// A form that cannot be loaded, or lacks an outlet: the message names the
// file and what is missing.
class InterfaceLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ViewController : public QObject, public std::enable_shared_from_this<ViewController> {
    Q_OBJECT

public:
    // `nibName` is the interface file's name without ".ui"; an empty name
    // means the class name. A null bundle means the library's own bundle.
    ViewController(QString nibName, std::shared_ptr<Bundle> bundle);
    ~ViewController() override;

    QString nibName() const;

    // The root widget; loads the form (and runs viewDidLoad) on first use.
    // Throws InterfaceLoadError when the form is missing or malformed.
    QWidget* view();
    bool isViewLoaded() const;

    ModalPresentationStyle modalPresentationStyle() const;
    void setModalPresentationStyle(ModalPresentationStyle style);

    // Presents `screen` on top of this screen. `completion` runs once the
    // screen is on display (after its viewDidAppear).
    void present(std::shared_ptr<ViewController> screen, bool animated,
                 std::function<void()> completion = {});
    // Dismisses this screen together with every screen it presented.
    void dismiss(bool animated, std::function<void()> completion = {});
    // Leaves by the back-button rule: popped by the navigation controller
    // when there is one, otherwise dismissed.
    void leave(bool animated);

    std::shared_ptr<ViewController> presentingViewController() const;
    std::shared_ptr<ViewController> presentedViewController() const;
    std::shared_ptr<NavigationController> navigationController() const;
    PresentationHost* presentationHost() const;

    // Portrait only; never rotates.
    bool shouldAutorotate() const { return false; }

    // Switches the short slide of animated presentations off (tests, demo
    // screenshots); presentations then finish before present() returns.
    static void setAnimationsEnabled(bool enabled);
    static bool animationsEnabled();

protected:
    // The child widget of the form named `objectName`, of the given type.
    // Throws InterfaceLoadError naming the form and the outlet when it is
    // missing or of another type.
    template <typename Widget> Widget* outlet(const QString& objectName) const
    {
        Widget* widget = findOutlet<Widget>(objectName);
        if (!widget)
            throwMissingOutlet(objectName, Widget::staticMetaObject.className());
        return widget;
    }

    // Makes the root widget. The default loads the interface file; a screen
    // without a form (the navigation controller) builds its own.
    virtual QWidget* loadView();

    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidLayoutSubviews() {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}

private:
    template <typename Widget> Widget* findOutlet(const QString& objectName) const;
    [[noreturn]] void throwMissingOutlet(const QString& objectName, const char* type) const;
    QWidget* rootForOutlets() const;

    friend class PresentationHost;
    friend class NavigationController;
    friend struct Lifecycle;
    struct Private;
    std::unique_ptr<Private> d;
};

template <typename Widget> Widget* ViewController::findOutlet(const QString& objectName) const
{
    QWidget* root = rootForOutlets();
    return root ? root->template findChild<Widget*>(objectName) : nullptr;
}

} // namespace vorq
