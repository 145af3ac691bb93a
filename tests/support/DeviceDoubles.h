#pragma once
// Test doubles of the device providers: accessibility settings, device and
// interface orientation, and the settings-page opener.
//
// Install them with vorq::setAccessibilityProvider(),
// setDeviceOrientationProvider(), setInterfaceOrientationProvider() and
// setUrlOpener(); installing null restores the desktop defaults.
// ScopedDeviceDoubles installs one of each for a test's lifetime.
//
// Thread safety: every member may be called from any thread.

#include "platform/device/Accessibility.h"
#include "platform/device/ApplicationSettings.h"
#include "platform/device/Orientation.h"

#include <QList>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>

namespace vorq::test {

class AccessibilityDouble : public AccessibilityProvider {
public:
    AccessibilitySettings settings() const override;
    void setSettings(const AccessibilitySettings& settings);

private:
    mutable std::mutex m_mutex;
    AccessibilitySettings m_settings;
};

class DeviceOrientationDouble : public DeviceOrientationProvider {
public:
    explicit DeviceOrientationDouble(DeviceOrientation orientation = DeviceOrientation::portrait)
        : m_orientation(orientation) {}
    DeviceOrientation orientation() const override;
    void setOrientation(DeviceOrientation orientation) { m_orientation.store(orientation); }
    // How often the orientation was read.
    int readCount() const { return m_reads.load(); }

private:
    std::atomic<DeviceOrientation> m_orientation;
    mutable std::atomic<int> m_reads{0};
};

class InterfaceOrientationDouble : public InterfaceOrientationProvider {
public:
    explicit InterfaceOrientationDouble(InterfaceOrientation orientation = InterfaceOrientation::portrait)
        : m_orientation(orientation) {}
    InterfaceOrientation statusBarOrientation() const override;
    void setOrientation(InterfaceOrientation orientation) { m_orientation.store(orientation); }
    // How often it was read, and whether every read was on the GUI thread.
    int readCount() const { return m_reads.load(); }
    bool allReadsOnGuiThread() const { return !m_offThreadRead.load(); }

private:
    std::atomic<InterfaceOrientation> m_orientation;
    mutable std::atomic<int> m_reads{0};
    mutable std::atomic<bool> m_offThreadRead{false};
};

// Records what was asked; answers canOpenURL() with the value the test sets
// (true by default).
class UrlOpenerDouble : public UrlOpener {
public:
    bool canOpenURL(const QUrl& url) override;
    void openURL(const QUrl& url) override;
    void setCanOpen(bool canOpen);
    QList<QUrl> askedURLs() const;
    QList<QUrl> openedURLs() const;

private:
    mutable std::mutex m_mutex;
    bool m_canOpen = true;
    QList<QUrl> m_asked;
    QList<QUrl> m_opened;
};

// One double of each, installed while the object lives.
struct ScopedDeviceDoubles {
    ScopedDeviceDoubles();
    ~ScopedDeviceDoubles();
    ScopedDeviceDoubles(const ScopedDeviceDoubles&) = delete;
    ScopedDeviceDoubles& operator=(const ScopedDeviceDoubles&) = delete;

    std::shared_ptr<AccessibilityDouble> accessibility;
    std::shared_ptr<DeviceOrientationDouble> deviceOrientation;
    std::shared_ptr<InterfaceOrientationDouble> interfaceOrientation;
    std::shared_ptr<UrlOpenerDouble> urlOpener;
};

} // namespace vorq::test
