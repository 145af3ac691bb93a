/*
 * Resolves resource names to paths for a bundle rooted either in a folder or in the compiled-in Qt
 * resource tree. Two process-wide states sit behind their own mutexes: a registry through which
 * tests override what an identifier finds, and a copy-out cache that writes ":/" resources into a
 * temporary folder so file-URL consumers can open them. bundleWithIdentifier() looks in the
 * registry first and then makes the library bundle on demand. Every lookup goes through locate(),
 * which applies the hidden list and rejects escaping names before touching the file system.
 */
#include "platform/Bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QTemporaryDir>

#include <mutex>

namespace vorq {

const QString Bundle::libraryIdentifier = QStringLiteral("com.vorq.VorqIosFaceRecon");

namespace {

const QString libraryRoot = QStringLiteral(":/VorqIosFaceRecon");

// registered holds test overrides, null entries included; library is the single bundle made for
// libraryIdentifier on first request and then kept.
struct Registry {
    std::mutex mutex;
    QHash<QString, std::shared_ptr<Bundle>> registered;
    std::shared_ptr<Bundle> library;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

// Resources compiled into the library are copied out here once per process.
struct CopyOut {
    std::mutex mutex;
    std::unique_ptr<QTemporaryDir> folder;
    QHash<QString, QString> copied; // resource path -> file path
};

CopyOut& copyOut()
{
    static CopyOut instance;
    return instance;
}

// Answers the cached copy while its file still exists; otherwise it copies the resource again.
// Everything runs under one lock, so two threads asking for the same resource never write the same
// target at once.
std::optional<QString> fileSystemPath(const QString& resourcePath)
{
    CopyOut& state = copyOut();
    std::lock_guard lock(state.mutex);
    // A copy that something removed meanwhile (a temp-folder cleaner in a
    // long run) is made again, or every later prompt would stay silent.
    if (auto it = state.copied.constFind(resourcePath); it != state.copied.constEnd()) {
        if (QFileInfo::exists(*it))
            return *it;
        state.copied.erase(it);
    }
    // The folder is made on first need. When it cannot be made, the pointer is reset so the next
    // request tries again instead of keeping an invalid folder.
    if (!state.folder) {
        state.folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/VorqIosFaceRecon-XXXXXX"));
        if (!state.folder->isValid()) {
            state.folder.reset();
            return std::nullopt;
        }
    }
    // Keep the resource's relative layout so two resources of the same file
    // name under different folders stay apart.
    QString relative = resourcePath.mid(2); // drop ":/"
    QString target = state.folder->filePath(relative);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile source(resourcePath);
    QFile destination(target);
    if (!source.open(QIODevice::ReadOnly) || !destination.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return std::nullopt;
    const QByteArray bytes = source.readAll();
    // After a short write the partial file is removed and nothing is cached, so the next request
    // copies again.
    if (destination.write(bytes) != bytes.size()) {
        destination.remove();
        return std::nullopt;
    }
    destination.close();
    state.copied.insert(resourcePath, target);
    return target;
}

} // namespace

std::shared_ptr<Bundle> Bundle::bundleWithIdentifier(const QString& identifier)
{
    Registry& state = registry();
    std::lock_guard lock(state.mutex);
    // A registration wins over the library identifier; a registered null answers null.
    if (auto it = state.registered.constFind(identifier); it != state.registered.constEnd())
        return *it;
    if (identifier != libraryIdentifier)
        return nullptr;
    if (!state.library)
        state.library = std::make_shared<Bundle>(libraryIdentifier, libraryRoot);
    return state.library;
}

void Bundle::registerBundle(const QString& identifier, std::shared_ptr<Bundle> bundle)
{
    Registry& state = registry();
    std::lock_guard lock(state.mutex);
    state.registered.insert(identifier, std::move(bundle));
}

void Bundle::unregisterBundle(const QString& identifier)
{
    Registry& state = registry();
    std::lock_guard lock(state.mutex);
    state.registered.remove(identifier);
}

Bundle::Bundle(QString identifier, QString root)
    : m_identifier(std::move(identifier))
    , m_root(std::move(root))
{
    // Trailing slashes are trimmed so that locate() joins with a single separator, e.g.
    // "/tmp/res//" becomes "/tmp/res". A root of two characters or fewer is left as it is.
    while (m_root.size() > 2 && m_root.endsWith(QLatin1Char('/')))
        m_root.chop(1);
}

std::optional<QString> Bundle::locate(const QString& fileName) const
{
    // Hidden names match the exact file name, so hiding "up_fwd.png" also hides image("up_fwd"),
    // which retries with that name.
    if (fileName.isEmpty() || m_hidden.contains(fileName))
        return std::nullopt;
    // A name is a file of this bundle, never a way out of it.
    if (fileName.startsWith(QLatin1Char('/')) || fileName.split(QLatin1Char('/')).contains(QLatin1String("..")))
        return std::nullopt;
    const QString path = m_root + QLatin1Char('/') + fileName;
    QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    return path;
}

std::optional<QString> Bundle::pathForResource(const QString& name, const QString& type) const
{
    // For example name "center" with type "mp3" gives "center.mp3".
    const QString fileName = type.isEmpty() ? name : name + QLatin1Char('.') + type;
    std::optional<QString> path = locate(fileName);
    if (!path)
        return std::nullopt;
    // Compiled-in resources are copied out; files in a folder are answered with their absolute
    // path.
    if (path->startsWith(QLatin1String(":/")))
        return fileSystemPath(*path);
    return QFileInfo(*path).absoluteFilePath();
}

std::optional<QString> Bundle::resourcePath(const QString& fileName) const
{
    return locate(fileName);
}

std::optional<QImage> Bundle::image(const QString& name) const
{
    std::optional<QString> path = locate(name);
    // image("up_fwd") tries "up_fwd" and then "up_fwd.png"; image("x.PNG") tries only once,
    // because the suffix check ignores case.
    if (!path && !name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
        path = locate(name + QLatin1String(".png"));
    if (!path)
        return std::nullopt;
    QImageReader reader(*path);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

std::shared_ptr<Bundle> Bundle::withoutResources(const QStringList& fileNames) const
{
    // The copy shares the identifier and root, and its hidden list adds to this bundle's own,
    // which stays untouched.
    auto copy = std::make_shared<Bundle>(m_identifier, m_root);
    copy->m_hidden = m_hidden + fileNames;
    return copy;
}

} // namespace vorq
