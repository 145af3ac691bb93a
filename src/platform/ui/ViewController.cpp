#include "platform/ui/ViewController.h"

#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/dispatch/HandOff.h"
#include "platform/ui/FormLoader.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController_p.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFile>
#include <QLayout>
#include <QMetaMethod>

#include <iterator>
#include <vector>

namespace vorq {

namespace {

bool s_animationsEnabled = true;

void logProblem(const QString& line)
{
    Log::system(LogLevel::debug, LogLevel::error, line);
}

QString formFileName(const QString& nibName)
{
    return nibName + QStringLiteral(".ui");
}

// A dismissed screen may live on (a request still holds it): its view leaves
// the host's widget tree, so that the host's end does not delete it under the
// screen.
void takeOffDisplay(QWidget* view)
{
    view->hide();
    view->setParent(nullptr);
}

} // namespace

// ---- shared helpers of the presentation layer -------------------------------

void layoutPass(ViewController& screen)
{
    if (QWidget* view = Lifecycle::state(screen).view) {
        if (QLayout* layout = view->layout()) {
            layout->invalidate();
            layout->activate();
        }
    }
    Lifecycle::didLayout(screen);
}

void placeView(ViewController& screen, QWidget* container, const QRect& frame)
{
    QWidget* view = Lifecycle::state(screen).view;
    if (!view)
        return;
    if (view->parentWidget() != container)
        view->setParent(container);
    view->setGeometry(frame);
    view->show();
    view->raise();
    layoutPass(screen);
}

std::vector<std::shared_ptr<ViewController>> presentedChain(const std::shared_ptr<ViewController>& first)
{
    std::vector<std::shared_ptr<ViewController>> chain;
    for (std::shared_ptr<ViewController> screen = first; screen; screen = screen->presentedViewController())
        chain.push_back(screen);
    return chain;
}

namespace {

// Screens whose queued release never ran. Qt drops the pending events of an
// application that is being destroyed while it holds its event-list lock; a
// screen's destructor posts events (its view's deleteLater, queue hand-offs)
// and would wait for that lock for good. They stay reachable here until the
// process ends.
std::vector<std::shared_ptr<ViewController>>& unreleasedAtTeardown()
{
    static auto* screens = new std::vector<std::shared_ptr<ViewController>>();
    return *screens;
}

class QueuedRelease {
public:
    explicit QueuedRelease(std::vector<std::shared_ptr<ViewController>> screens)
        : held(std::move(screens))
    {
    }
    QueuedRelease(QueuedRelease&& other) noexcept
        : held(std::move(other.held))
    {
        other.held.clear();
    }
    QueuedRelease(const QueuedRelease&) = delete;
    QueuedRelease& operator=(const QueuedRelease&) = delete;
    QueuedRelease& operator=(QueuedRelease&&) = delete;

    ~QueuedRelease()
    {
        if (held.empty())
            return;
        auto& kept = unreleasedAtTeardown();
        kept.insert(kept.end(), std::make_move_iterator(held.begin()), std::make_move_iterator(held.end()));
    }

    void operator()()
    {
        const std::vector<std::shared_ptr<ViewController>> releasing = std::move(held);
        held.clear();
    }

private:
    std::vector<std::shared_ptr<ViewController>> held;
};

} // namespace

void releaseLater(std::vector<std::shared_ptr<ViewController>> screens)
{
    if (screens.empty())
        return;
    auto* application = QCoreApplication::instance();
    if (!application)
        return; // released here, at the end of this scope
    QMetaObject::invokeMethod(application, detail::handedOff(QueuedRelease(std::move(screens))),
                              Qt::QueuedConnection);
}

// ---- ViewController ----------------------------------------------------------

ViewController::ViewController(QString nibName, std::shared_ptr<Bundle> bundle)
    : d(std::make_unique<Private>())
{
    d->nibName = std::move(nibName);
    d->bundle = std::move(bundle);
}

ViewController::~ViewController()
{
    // The view may be delivering a click of one of its buttons right now (a
    // screen that dismissed itself): it goes once that has finished.
    if (QWidget* view = d->view) {
        view->hide();
        view->deleteLater();
    }
}

QString ViewController::nibName() const
{
    if (!d->nibName.isEmpty())
        return d->nibName;
    QString className = QString::fromLatin1(metaObject()->className());
    const qsizetype scope = className.lastIndexOf(QStringLiteral("::"));
    return scope >= 0 ? className.mid(scope + 2) : className;
}

bool ViewController::isViewLoaded() const
{
    return d->view && !d->loading;
}

QWidget* ViewController::view()
{
    // During viewDidLoad the view is already there, as on the platform.
    if (d->view)
        return d->view;
    QWidget* root = loadView();
    if (!root)
        throw InterfaceLoadError(QStringLiteral("%1: no view was made").arg(nibName()).toStdString());
    d->view = root;
    d->loading = true;
    try {
        viewDidLoad();
    } catch (...) {
        d->loading = false;
        d->view = nullptr;
        delete root;
        throw;
    }
    d->loading = false;
    return root;
}

QWidget* ViewController::loadView()
{
    const QString name = nibName();
    const QString fileName = formFileName(name);
    std::shared_ptr<Bundle> bundle = d->bundle ? d->bundle : Bundle::bundleWithIdentifier(Bundle::libraryIdentifier);
    if (!bundle)
        throw InterfaceLoadError(QStringLiteral("interface file \"%1\": the library's bundle \"%2\" is not available")
                                     .arg(fileName, Bundle::libraryIdentifier)
                                     .toStdString());
    const std::optional<QString> path = bundle->resourcePath(fileName);
    if (!path)
        throw InterfaceLoadError(QStringLiteral("interface file \"%1\" is missing from bundle \"%2\"")
                                     .arg(fileName, bundle->bundleIdentifier())
                                     .toStdString());
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        throw InterfaceLoadError(QStringLiteral("interface file \"%1\" of bundle \"%2\" cannot be read: %3")
                                     .arg(fileName, bundle->bundleIdentifier(), file.errorString())
                                     .toStdString());
    QString error;
    QWidget* root = loadForm(file, &error);
    if (!root)
        throw InterfaceLoadError(QStringLiteral("interface file \"%1\" of bundle \"%2\" is not a valid form: %3")
                                     .arg(fileName, bundle->bundleIdentifier(), error)
                                     .toStdString());

    // Pictures named by the form come from the screen's bundle.
    showFormPictures(*root, *bundle, fileName);
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        const QString action = button->property("action").toString();
        if (action.isEmpty())
            continue;
        const int index = metaObject()->indexOfMethod(QMetaObject::normalizedSignature((action + QStringLiteral("()")).toLatin1()));
        if (index < 0) {
            // The button belongs to the form: name it before the form goes.
            const std::string message =
                QStringLiteral("interface file \"%1\": button \"%2\" names the action \"%3\", which %4 does not have")
                    .arg(fileName, button->objectName(), action, QString::fromLatin1(metaObject()->className()))
                    .toStdString();
            delete root;
            throw InterfaceLoadError(message);
        }
        const QMetaMethod method = metaObject()->method(index);
        connect(button, &QAbstractButton::clicked, this, [this, method] { method.invoke(this, Qt::DirectConnection); });
    }
    return root;
}

QWidget* ViewController::rootForOutlets() const
{
    return d->view;
}

void ViewController::throwMissingOutlet(const QString& objectName, const char* type) const
{
    throw InterfaceLoadError(QStringLiteral("interface file \"%1\" has no outlet \"%2\" of type %3")
                                 .arg(formFileName(nibName()), objectName, QString::fromLatin1(type))
                                 .toStdString());
}

ModalPresentationStyle ViewController::modalPresentationStyle() const
{
    return d->style;
}

void ViewController::setModalPresentationStyle(ModalPresentationStyle style)
{
    d->style = style;
}

std::shared_ptr<ViewController> ViewController::presentingViewController() const
{
    return d->presenting.lock();
}

std::shared_ptr<ViewController> ViewController::presentedViewController() const
{
    return d->presented;
}

std::shared_ptr<NavigationController> ViewController::navigationController() const
{
    return d->navigation.lock();
}

PresentationHost* ViewController::presentationHost() const
{
    if (d->host)
        return d->host;
    if (std::shared_ptr<NavigationController> navigation = d->navigation.lock())
        return navigation->presentationHost();
    return nullptr;
}

void ViewController::setAnimationsEnabled(bool enabled)
{
    s_animationsEnabled = enabled;
}

bool ViewController::animationsEnabled()
{
    return s_animationsEnabled;
}

void ViewController::present(std::shared_ptr<ViewController> screen, bool animated, std::function<void()> completion)
{
    if (!screen) {
        logProblem(QStringLiteral("%1: present() was called without a screen").arg(nibName()));
        return;
    }
    // A screen inside a navigation controller presents from the controller,
    // which owns the full-screen view.
    std::shared_ptr<ViewController> presenter = shared_from_this();
    if (std::shared_ptr<NavigationController> navigation = d->navigation.lock())
        presenter = navigation;
    PresentationHost* host = presenter->d->host;
    if (!host) {
        logProblem(QStringLiteral("%1 cannot present %2: it is not on display").arg(nibName(), screen->nibName()));
        return;
    }
    if (presenter->d->presented) {
        logProblem(QStringLiteral("%1 cannot present %2: it already presents %3")
                       .arg(presenter->nibName(), screen->nibName(), presenter->d->presented->nibName()));
        return;
    }
    if (screen->d->host || !screen->d->presenting.expired() || !screen->d->navigation.expired()) {
        logProblem(QStringLiteral("%1 cannot present %2: that screen is already shown").arg(nibName(), screen->nibName()));
        return;
    }
    screen->view(); // throws when its form cannot be loaded; nothing has changed then

    PresentationHost::Private& hostState = *host->d;
    hostState.finishRunning();
    Lifecycle::willDisappear(*presenter, animated);
    presenter->d->presented = screen;
    screen->d->presenting = presenter;
    screen->d->host = host;
    Lifecycle::willAppear(*screen, animated);
    placeView(*screen, host, host->screenFrame());
    emit host->topViewControllerChanged();

    QPointer<PresentationHost> guardedHost(host);
    hostState.slide(host, screen->d->view, true, animated,
                    [presenter, screen, animated, completion = std::move(completion), guardedHost] {
                        // The presenting screen is covered now: full-screen
                        // presentation takes its view off the display.
                        if (presenter->d->presented == screen && presenter->d->view)
                            presenter->d->view->hide();
                        if (screen->d->host == guardedHost && guardedHost)
                            Lifecycle::didAppear(*screen, animated);
                        if (completion)
                            completion();
                    });
}

void ViewController::dismiss(bool animated, std::function<void()> completion)
{
    std::shared_ptr<ViewController> self = shared_from_this();
    PresentationHost* host = d->host;
    if (!host) {
        // Not on display: nothing to take off.
        if (completion)
            completion();
        return;
    }
    PresentationHost::Private& hostState = *host->d;
    hostState.finishRunning();

    std::shared_ptr<ViewController> presenter = d->presenting.lock();
    std::vector<std::shared_ptr<ViewController>> chain = presentedChain(self);
    std::shared_ptr<ViewController> top = chain.back();

    Lifecycle::willDisappear(*top, animated);
    // Only the top is on display; the screens between it and this one were
    // covered already and leave without a slide.
    for (const auto& screen : chain)
        if (screen != top && screen->d->view)
            takeOffDisplay(screen->d->view);
    for (const auto& screen : chain) {
        screen->d->presented.reset();
        screen->d->presenting.reset();
        screen->d->host = nullptr;
    }
    if (presenter) {
        presenter->d->presented.reset();
        Lifecycle::willAppear(*presenter, animated);
        placeView(*presenter, host, host->screenFrame());
        if (top->d->view)
            top->d->view->raise(); // the leaving screen slides away on top
    } else {
        hostState.root.reset();
    }
    emit host->topViewControllerChanged();

    QPointer<QWidget> leaving = top->d->view;
    hostState.slide(host, leaving, false, animated,
                    [presenter, chain, leaving, animated, completion = std::move(completion)]() mutable {
                        if (leaving)
                            takeOffDisplay(leaving);
                        if (presenter && presenter->d->host)
                            Lifecycle::didAppear(*presenter, animated);
                        if (completion)
                            completion();
                        releaseLater(std::move(chain));
                    });
}

void ViewController::leave(bool animated)
{
    if (std::shared_ptr<NavigationController> navigation = d->navigation.lock()) {
        navigation->popViewController(animated);
        return;
    }
    dismiss(animated);
}

} // namespace vorq
