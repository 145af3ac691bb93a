/*
 * Answers the accessibility queries from whichever provider the slot holds, or from a desktop
 * default that reports every setting off.
 */
#include "platform/device/Accessibility.h"

#include "platform/device/ProviderSlot.h"

namespace vorq {

AccessibilityProvider::~AccessibilityProvider() = default;

namespace {

class DesktopAccessibility : public AccessibilityProvider {
public:
    AccessibilitySettings settings() const override { return {}; }
};

ProviderSlot<AccessibilityProvider>& slot()
{
    static ProviderSlot<AccessibilityProvider> instance(std::make_shared<DesktopAccessibility>());
    return instance;
}

// Each query takes a whole snapshot from the provider and keeps one field, so a provider swapped
// in between calls answers the next one.
AccessibilitySettings current()
{
    return slot().get()->settings();
}

} // namespace

bool isBoldTextEnabled() { return current().boldText; }
bool isReduceMotionEnabled() { return current().reduceMotion; }
bool darkerSystemColorsEnabled() { return current().darkerSystemColors; }
bool isReduceTransparencyEnabled() { return current().reduceTransparency; }

void setAccessibilityProvider(std::shared_ptr<AccessibilityProvider> provider)
{
    slot().set(std::move(provider));
}

std::shared_ptr<AccessibilityProvider> accessibilityProvider()
{
    return slot().get();
}

} // namespace vorq
