/*
 * Camera permission questions go to a swappable provider kept in one function-local ProviderSlot.
 * Its default is a desktop provider that reports every media type as authorized and grants each
 * request on the global dispatch queue. The free functions read the slot on every call, so a
 * provider installed later answers the next question. The same status names serve in both
 * directions, turning a status into text and text back into a status.
 */
#include "platform/capture/CameraAuthorization.h"

#include "models/EnumerationText.h"
#include "platform/device/ProviderSlot.h"
#include "platform/dispatch/DispatchQueue.h"

#include <utility>

namespace vorq {

CameraAuthorizationProvider::~CameraAuthorizationProvider() = default;

namespace {

// A Linux desktop asks no per-application camera permission: whoever may
// open the video device may use it.
class DesktopCameraAuthorization : public CameraAuthorizationProvider {
public:
    AuthorizationStatus authorizationStatus(MediaType) override { return AuthorizationStatus::authorized; }
    void requestAccess(MediaType, std::function<void(bool)> completion) override
    {
        // A null completion is dropped and nothing is queued; otherwise the grant goes through the
        // global queue, so it is never delivered inside requestAccess itself.
        if (completion)
            DispatchQueue::global()->async([completion = std::move(completion)] { completion(true); });
    }
};

ProviderSlot<CameraAuthorizationProvider>& slot()
{
    // Built on first use, once, as a function-local static, so every function here shares the same
    // slot and the desktop default.
    static ProviderSlot<CameraAuthorizationProvider> instance(std::make_shared<DesktopCameraAuthorization>());
    return instance;
}

// The count must equal the four entries; each status's text is its enumerator's name, and it is
// read both by toString and by the parser.
constexpr detail::EnumerationTexts<AuthorizationStatus, 4> kNames{{
    {AuthorizationStatus::notDetermined, "notDetermined"},
    {AuthorizationStatus::restricted, "restricted"},
    {AuthorizationStatus::denied, "denied"},
    {AuthorizationStatus::authorized, "authorized"},
}};

} // namespace

AuthorizationStatus authorizationStatus(MediaType mediaType)
{
    return slot().get()->authorizationStatus(mediaType);
}

void requestAccess(MediaType mediaType, std::function<void(bool granted)> completion)
{
    slot().get()->requestAccess(mediaType, std::move(completion));
}

void setCameraAuthorizationProvider(std::shared_ptr<CameraAuthorizationProvider> provider)
{
    slot().set(std::move(provider));
}

std::shared_ptr<CameraAuthorizationProvider> cameraAuthorizationProvider()
{
    return slot().get();
}

QString toString(AuthorizationStatus status)
{
    return detail::textOf(kNames, status);
}

std::optional<AuthorizationStatus> authorizationStatusFromString(const QString& text)
{
    return detail::caseOf(kNames, text);
}

} // namespace vorq
