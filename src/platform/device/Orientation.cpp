/*
 * Reports device and interface orientation through two independent provider slots, each falling
 * back to a desktop provider that answers portrait. The query functions ask the current provider
 * on every call, so nothing is cached and an installed double answers immediately. Two name tables
 * pair each enumerator with its spelling, and the same table serves both toString and the matching
 * parser, which keeps the two directions in step.
 */
#include "platform/device/Orientation.h"

#include "models/EnumerationText.h"
#include "platform/device/ProviderSlot.h"

namespace vorq {

DeviceOrientationProvider::~DeviceOrientationProvider() = default;
InterfaceOrientationProvider::~InterfaceOrientationProvider() = default;

namespace {

class DesktopDeviceOrientation : public DeviceOrientationProvider {
public:
    DeviceOrientation orientation() const override { return DeviceOrientation::portrait; }
};

// The library's screens are portrait only, so the interface never turns.
class DesktopInterfaceOrientation : public InterfaceOrientationProvider {
public:
    InterfaceOrientation statusBarOrientation() const override { return InterfaceOrientation::portrait; }
};

// Separate slots: installing a device provider leaves the interface provider untouched, and a null
// install resets only its own slot.
ProviderSlot<DeviceOrientationProvider>& deviceSlot()
{
    static ProviderSlot<DeviceOrientationProvider> instance(std::make_shared<DesktopDeviceOrientation>());
    return instance;
}

ProviderSlot<InterfaceOrientationProvider>& interfaceSlot()
{
    static ProviderSlot<InterfaceOrientationProvider> instance(
        std::make_shared<DesktopInterfaceOrientation>());
    return instance;
}

// Each enumerator has one row spelled like its name, and both toString and the parser read this
// table, so a new enumerator needs a row here and a larger count.
constexpr detail::EnumerationTexts<DeviceOrientation, 7> kDeviceNames{{
    {DeviceOrientation::unknown, "unknown"},
    {DeviceOrientation::portrait, "portrait"},
    {DeviceOrientation::portraitUpsideDown, "portraitUpsideDown"},
    {DeviceOrientation::landscapeLeft, "landscapeLeft"},
    {DeviceOrientation::landscapeRight, "landscapeRight"},
    {DeviceOrientation::faceUp, "faceUp"},
    {DeviceOrientation::faceDown, "faceDown"},
}};

// The interface has no faceUp or faceDown, so its table has five rows rather than seven.
constexpr detail::EnumerationTexts<InterfaceOrientation, 5> kInterfaceNames{{
    {InterfaceOrientation::unknown, "unknown"},
    {InterfaceOrientation::portrait, "portrait"},
    {InterfaceOrientation::portraitUpsideDown, "portraitUpsideDown"},
    {InterfaceOrientation::landscapeLeft, "landscapeLeft"},
    {InterfaceOrientation::landscapeRight, "landscapeRight"},
}};

} // namespace

DeviceOrientation deviceOrientation()
{
    return deviceSlot().get()->orientation();
}

InterfaceOrientation interfaceOrientation()
{
    return interfaceSlot().get()->statusBarOrientation();
}

void setDeviceOrientationProvider(std::shared_ptr<DeviceOrientationProvider> provider)
{
    deviceSlot().set(std::move(provider));
}

void setInterfaceOrientationProvider(std::shared_ptr<InterfaceOrientationProvider> provider)
{
    interfaceSlot().set(std::move(provider));
}

QString toString(DeviceOrientation orientation) { return detail::textOf(kDeviceNames, orientation); }
QString toString(InterfaceOrientation orientation) { return detail::textOf(kInterfaceNames, orientation); }

std::optional<DeviceOrientation> deviceOrientationFromString(const QString& text)
{
    return detail::caseOf(kDeviceNames, text);
}

std::optional<InterfaceOrientation> interfaceOrientationFromString(const QString& text)
{
    return detail::caseOf(kInterfaceNames, text);
}

} // namespace vorq
