/*
 * Routes URL checks and opens to the opener held in a slot, which defaults to a desktop opener
 * that refuses every address; the settings address is fixed and independent of the opener.
 */
#include "platform/device/ApplicationSettings.h"

#include "platform/device/ProviderSlot.h"

namespace vorq {

UrlOpener::~UrlOpener() = default;

namespace {

// A Linux desktop has no per-application settings page to open.
class DesktopUrlOpener : public UrlOpener {
public:
    bool canOpenURL(const QUrl&) override { return false; }
    void openURL(const QUrl&) override {}
};

ProviderSlot<UrlOpener>& slot()
{
    static ProviderSlot<UrlOpener> instance(std::make_shared<DesktopUrlOpener>());
    return instance;
}

} // namespace

QString openSettingsURLString()
{
    return QStringLiteral("app-settings:");
}

bool canOpenURL(const QUrl& url)
{
    // The opener is fetched on each call, so one installed later is used at once.
    return slot().get()->canOpenURL(url);
}

void openURL(const QUrl& url)
{
    slot().get()->openURL(url);
}

void setUrlOpener(std::shared_ptr<UrlOpener> opener)
{
    slot().set(std::move(opener));
}

std::shared_ptr<UrlOpener> urlOpener()
{
    return slot().get();
}

} // namespace vorq
