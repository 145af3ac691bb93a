#pragma once
// The user's accessibility settings that the library reacts to: with any of
// them on, the liveness challenge speaks its prompts when the host asked for
// the accessibility audio mode.
//
// The provider is swappable. The desktop default answers every setting off:
// Qt 6.4 exposes none of them on Linux, and guessing from a desktop theme
// would switch the spoken prompts on by accident. Tests install a double; a
// host that knows its platform's settings installs its own provider.
//
// Thread safety: the functions may be called from any thread; a provider's
// settings() must be callable from any thread.

#include <memory>

namespace vorq {

struct AccessibilitySettings {
    bool boldText = false;
    bool reduceMotion = false;
    bool darkerSystemColors = false;
    bool reduceTransparency = false;

    friend bool operator==(const AccessibilitySettings&, const AccessibilitySettings&) = default;
};

class AccessibilityProvider {
public:
    virtual ~AccessibilityProvider();
    virtual AccessibilitySettings settings() const = 0;
};

// The current provider's answers.
bool isBoldTextEnabled();
bool isReduceMotionEnabled();
bool darkerSystemColorsEnabled();
bool isReduceTransparencyEnabled();

// Installs a provider; null restores the desktop default (all off).
void setAccessibilityProvider(std::shared_ptr<AccessibilityProvider> provider);
std::shared_ptr<AccessibilityProvider> accessibilityProvider();

} // namespace vorq
