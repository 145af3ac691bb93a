/*
 * Loads Designer forms through a QUiLoader subclass. For class names in a fixed name-to-factory
 * table it builds the library's widgets, and it passes every other name to QUiLoader. The table is
 * a function-local static, built on first use. loadForm returns a root with no parent.
 * showFormPictures is a separate step after loading: it walks that tree and gives image views and
 * buttons their pictures from a bundle, looked up by the names stored in widget properties.
 */
#include "platform/ui/FormLoader.h"

#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/StackView.h"
#include "platform/ui/TextView.h"

#include <QAbstractButton>
#include <QIODevice>
#include <QPixmap>
#include <QUiLoader>
#include <QWidget>

#include <functional>

namespace vorq {

namespace {

using Factory = std::function<QWidget*(QWidget* parent)>;

// Each key must match the class name written in the form exactly, including the namespace.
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
        // On a match, the library widget is built and given the form's object name, so code that
        // looks widgets up by name finds it.
        if (auto it = libraryWidgets().constFind(className); it != libraryWidgets().constEnd()) {
            QWidget* widget = (*it)(parent);
            widget->setObjectName(name);
            return widget;
        }
        // Any other class name is built as a standard Qt widget.
        return QUiLoader::createWidget(className, parent, name);
    }
};

} // namespace

QWidget* loadForm(QIODevice& device, QString* error)
{
    LibraryUiLoader loader;
    // The root is created without a parent, so the caller owns it and must delete it or parent it.
    QWidget* root = loader.load(&device, nullptr);
    if (!root && error)
        *error = loader.errorString().isEmpty() ? QStringLiteral("not a readable form") : loader.errorString();
    return root;
}

void showFormPictures(QWidget& root, const Bundle& bundle, const QString& formFileName)
{
    // Returns none in two cases: for an empty or absent property, with nothing logged, and for a
    // name the bundle lacks, which is logged.
    const auto imageFor = [&](QWidget* widget, const char* property) -> std::optional<QImage> {
        const QString imageName = widget->property(property).toString();
        if (imageName.isEmpty())
            return std::nullopt;
        std::optional<QImage> image = bundle.image(imageName);
        if (!image)
            Log::system(LogLevel::debug, LogLevel::error,
                        QStringLiteral("interface file \"%1\": image \"%2\" of \"%3\" is missing from bundle \"%4\"")
                            .arg(formFileName, imageName, widget->objectName(), bundle.bundleIdentifier()));
        return image;
    };
    // findChildren searches recursively, so nested views are found, but the root widget itself is
    // not examined.
    for (ImageView* imageView : root.findChildren<ImageView*>()) {
        if (std::optional<QImage> image = imageFor(imageView, "imageName"))
            imageView->setImage(*image);
    }
    // QAbstractButton covers both the library's Button and any plain Qt buttons in the form.
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        if (std::optional<QImage> image = imageFor(button, "iconName"))
            button->setIcon(QIcon(QPixmap::fromImage(*image)));
    }
}

} // namespace vorq
