#pragma once
// Opening the host application's page in the system settings (where the user
// grants camera access after having refused it).
//
// openSettingsURLString() is the address of that page. The opener is
// swappable. The desktop default opens nothing: a Linux desktop has no
// per-application settings page, so canOpenURL() answers false for every
// address and openURL() does nothing; the camera screen then says so on the
// console. Tests install a double that records.
//
// Thread safety: GUI thread only (opening a page belongs to the host's
// interface); installing an opener may happen on any thread.

#include <QString>
#include <QUrl>

#include <memory>

namespace vorq {

QString openSettingsURLString();

class UrlOpener {
public:
    virtual ~UrlOpener();
    virtual bool canOpenURL(const QUrl& url) = 0;
    virtual void openURL(const QUrl& url) = 0;
};

bool canOpenURL(const QUrl& url);
void openURL(const QUrl& url);

// Null restores the desktop default.
void setUrlOpener(std::shared_ptr<UrlOpener> opener);
std::shared_ptr<UrlOpener> urlOpener();

} // namespace vorq
