#pragma once
// How the device is held, and how the host's interface is turned.
//
// The device orientation is read on the camera's frame queue for every frame;
// the interface orientation belongs to the GUI thread (the camera screen hops
// there to read it while the device lies flat or reports nothing).
//
// Both providers are swappable. The desktop defaults: the device is held
// upright (portrait) and the interface is portrait, since the library's
// screens are portrait only and a desktop has no orientation sensor. Tests
// install doubles.
//
// Thread safety: deviceOrientation() may be called from any thread, and a
// device-orientation provider must answer on any thread. interfaceOrientation()
// belongs to the GUI thread, and so does its provider's answer. Installing a
// provider may happen on any thread.

#include <QString>

#include <memory>
#include <optional>

namespace vorq {

enum class DeviceOrientation { unknown, portrait, portraitUpsideDown, landscapeLeft, landscapeRight, faceUp, faceDown };

// The interface's landscape names are the device's turned the other way:
// interface landscapeRight is the device held landscapeLeft.
enum class InterfaceOrientation { unknown, portrait, portraitUpsideDown, landscapeLeft, landscapeRight };

class DeviceOrientationProvider {
public:
    virtual ~DeviceOrientationProvider();
    virtual DeviceOrientation orientation() const = 0;
};

class InterfaceOrientationProvider {
public:
    virtual ~InterfaceOrientationProvider();
    virtual InterfaceOrientation statusBarOrientation() const = 0;
};

DeviceOrientation deviceOrientation();
InterfaceOrientation interfaceOrientation();

// Null restores the desktop default.
void setDeviceOrientationProvider(std::shared_ptr<DeviceOrientationProvider> provider);
void setInterfaceOrientationProvider(std::shared_ptr<InterfaceOrientationProvider> provider);

QString toString(DeviceOrientation orientation);
QString toString(InterfaceOrientation orientation);
std::optional<DeviceOrientation> deviceOrientationFromString(const QString& text);
std::optional<InterfaceOrientation> interfaceOrientationFromString(const QString& text);

} // namespace vorq
