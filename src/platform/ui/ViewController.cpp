#include "platform/ui/ViewController.h"

#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/dispatch/LibraryThreads.h"
#include "platform/ui/FormLoader.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController_p.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFile>
#include <QLayout>
#include <QMetaMethod>
#include <QPointer>

#include <algorithm>
#include <functional>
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

// Views whose deleteLater may never be delivered: a screen let go after the
// host's event loop has ended (the host's window goes, the application
// ends). The application's end deletes those still there, on the main
// thread, once every library thread is joined. Main thread only.
class ViewsDeletedLater {
public:
    static void add(QWidget* view)
    {
        static ViewsDeletedLater* const instance = new ViewsDeletedLater; // a late screen may still come
        instance->keep(view);
    }

private:
    ViewsDeletedLater()
    {
        LibraryThreads::addEndWork(LibraryThreads::Stage::mainThreadObjects, [this] { deleteRemaining(); });
    }

    void keep(QWidget* view)
    {
        // Views that Qt deleted in time are forgotten now and then, so the
        // list stays as long as the views actually waiting.
        if (m_views.size() >= m_pruneAt) {
            m_views.erase(std::remove_if(m_views.begin(), m_views.end(),
                                         [](const QPointer<QWidget>& kept) { return kept.isNull(); }),
                          m_views.end());
            m_pruneAt = std::max<std::size_t>(16, 2 * m_views.size());
        }
        m_views.emplace_back(view);
    }

    void deleteRemaining()
    {
        const std::vector<QPointer<QWidget>> views = std::move(m_views);
        m_views.clear();
        for (const QPointer<QWidget>& view : views)
            delete view.data();
    }

    std::vector<QPointer<QWidget>> m_views;
    std::size_t m_pruneAt = 16;
};

} // namespace

void releaseLater(std::vector<std::shared_ptr<ViewController>> screens)
{
    if (screens.empty())
        return;
    // Queued on the library's main-thread context: when the application
    // ends first, the teardown releases them with that context, on the main
    // thread, after the library's threads are joined. Without an
    // application, or while it ends, they are released here.
    auto held = std::make_shared<std::vector<std::shared_ptr<ViewController>>>(std::move(screens));
    std::function<void()> release = [held] { held->clear(); };
    LibraryThreads::postToMainThread(release);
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
        ViewsDeletedLater::add(view);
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
