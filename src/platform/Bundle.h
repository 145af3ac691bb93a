#pragma once
// A resource bundle: images, sounds and interface files looked up by name.
//
// The library's own bundle is the Qt resource tree compiled into the library
// (src/resources/*.qrc, prefix ":/VorqIosFaceRecon") and is found by the
// library's bundle identifier. A bundle can also sit on an ordinary folder,
// which tests use to stand in for the library's bundle.
//
// pathForResource() answers a path in the file system, so that anything that
// takes a file URL (the audio player, say) can open it: a resource compiled
// into the library is copied, on its first request, into a folder private to
// this process, which is removed when the process ends. Nothing is kept
// between runs.
//
// Tests replace what bundleWithIdentifier() finds with registerBundle(): a
// bundle that lacks some resources (withoutResources()) or no bundle at all.
//
// Thread safety: every operation may be called from any thread. A Bundle is
// immutable once made; the registry and the copy-out are serialised inside.

#include <QImage>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace vorq {

class Bundle {
public:
    // The identifier of the library's own bundle.
    static const QString libraryIdentifier;

    // The bundle with this identifier, or null when there is none. Without a
    // registration, only the library's identifier names a bundle.
    static std::shared_ptr<Bundle> bundleWithIdentifier(const QString& identifier);

    // Makes bundleWithIdentifier(identifier) answer `bundle` from now on; a
    // null bundle makes the identifier name no bundle. Meant for tests.
    static void registerBundle(const QString& identifier, std::shared_ptr<Bundle> bundle);
    // Drops the registration: the identifier answers as it did at the start.
    static void unregisterBundle(const QString& identifier);

    // A bundle whose resources are the files under `root`, a folder in the
    // file system or a Qt resource path starting with ":/".
    Bundle(QString identifier, QString root);

    QString bundleIdentifier() const { return m_identifier; }
    QString root() const { return m_root; }

    // The path of the resource `name` of type `type` (its file extension,
    // without the dot; an empty type means `name` already carries it), or no
    // value when the bundle has no such resource or it cannot be copied out.
    std::optional<QString> pathForResource(const QString& name, const QString& type) const;

    // Where Qt's file classes can read the resource file `fileName` (a ":/"
    // resource path or a file), without copying it out; no value when the
    // bundle has no such file.
    std::optional<QString> resourcePath(const QString& fileName) const;

    // The image named `name` (with or without its ".png" extension), or no
    // value when the bundle has none or the file is not a readable image.
    std::optional<QImage> image(const QString& name) const;

    // The same bundle, but without the given resource files (for example
    // "center.mp3" or "up_fwd.png").
    std::shared_ptr<Bundle> withoutResources(const QStringList& fileNames) const;

private:
    std::optional<QString> locate(const QString& fileName) const;

    QString m_identifier;
    QString m_root;
    QStringList m_hidden;
};

} // namespace vorq
