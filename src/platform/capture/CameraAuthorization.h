#pragma once
// Camera authorisation: whether the user lets the application use the camera,
// and the request that asks them.
//
// The provider is swappable. The desktop default answers "authorized" (a
// Linux desktop has no per-application camera permission; the camera device
// itself may still be missing or refuse to open) and grants every request.
// Tests install a double; a host with its own permission scheme installs its
// own provider.
//
// Thread safety: every function may be called from any thread. A provider's
// members must be callable from any thread. requestAccess() delivers its
// completion exactly once, on a queue of the provider's choosing (the
// desktop default: a global queue), never inside the call itself.

#include "platform/capture/CaptureTypes.h"

#include <functional>
#include <memory>
#include <optional>

namespace vorq {

enum class AuthorizationStatus { notDetermined, restricted, denied, authorized };

class CameraAuthorizationProvider {
public:
    virtual ~CameraAuthorizationProvider();
    virtual AuthorizationStatus authorizationStatus(MediaType mediaType) = 0;
    virtual void requestAccess(MediaType mediaType, std::function<void(bool granted)> completion) = 0;
};

// The current provider's answers.
AuthorizationStatus authorizationStatus(MediaType mediaType);
void requestAccess(MediaType mediaType, std::function<void(bool granted)> completion);

// Installs a provider; null restores the desktop default.
void setCameraAuthorizationProvider(std::shared_ptr<CameraAuthorizationProvider> provider);
std::shared_ptr<CameraAuthorizationProvider> cameraAuthorizationProvider();

QString toString(AuthorizationStatus status);
std::optional<AuthorizationStatus> authorizationStatusFromString(const QString& text);

} // namespace vorq
