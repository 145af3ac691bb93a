#include "platform/ui/FormLoader.h"

#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/StackView.h"
#include "platform/ui/TextView.h"

#include <QIODevice>
#include <QUiLoader>
#include <QWidget>

#include <functional>

namespace vorq {

namespace {

using Factory = std::function<QWidget*(QWidget* parent)>;

const QHash<QString, Factory>& libraryWidgets()
{
    static const QHash<QString, Factory> factories = {
        {QStringLiteral("vorq::ImageView"), [](QWidget* parent) { return new ImageView(parent); }},
        {QStringLiteral("vorq::TextView"), [](QWidget* parent) { return new TextView(parent); }},
        {QStringLiteral("vorq::Label"), [](QWidget* parent) { return new Label(parent); }},
        {QStringLiteral("vorq::Button"), [](QWidget* parent) { return new Button(parent); }},
        {QStringLiteral("vorq::StackView"), [](QWidget* parent) { return new StackView(parent); }},
        {QStringLiteral("vorq::ActivityIndicatorView"),
         [](QWidget* parent) { return new ActivityIndicatorView(parent); }},
    };
    return factories;
}

class LibraryUiLoader : public QUiLoader {
public:
    LibraryUiLoader()
    {
        // Designer plug-ins of the machine have no say in the library's
        // forms, and scanning for them costs time at every load.
        clearPluginPaths();
    }

    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override
    {
        if (auto it = libraryWidgets().constFind(className); it != libraryWidgets().constEnd()) {
            QWidget* widget = (*it)(parent);
            widget->setObjectName(name);
            return widget;
        }
        return QUiLoader::createWidget(className, parent, name);
    }
};

} // namespace

QWidget* loadForm(QIODevice& device, QString* error)
{
    LibraryUiLoader loader;
    QWidget* root = loader.load(&device, nullptr);
    if (!root && error)
        *error = loader.errorString().isEmpty() ? QStringLiteral("not a readable form") : loader.errorString();
    return root;
}

} // namespace vorq
