/*
 * Implements the device-provider doubles. Accessibility settings and the URL opener's state sit
 * behind a mutex. The orientations and their read counters are atomics, so the const reads can
 * count without a lock. ScopedDeviceDoubles installs a new double of each in its constructor and
 * installs null for every provider in its destructor.
 */
#include "support/DeviceDoubles.h"

#include <QCoreApplication>
#include <QThread>

namespace vorq::test {

AccessibilitySettings AccessibilityDouble::settings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings;
}

void AccessibilityDouble::setSettings(const AccessibilitySettings& settings)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings = settings;
}

DeviceOrientation DeviceOrientationDouble::orientation() const
{
    // m_reads is a mutable atomic, so this const override can count each read.
    ++m_reads;
    return m_orientation.load();
}

InterfaceOrientation InterfaceOrientationDouble::statusBarOrientation() const
{
    ++m_reads;
    const auto* app = QCoreApplication::instance();
    // A read with no application object, or from any other thread, sets the flag. Nothing clears
    // it, so one stray read fails allReadsOnGuiThread for the object's life.
    if (!app || QThread::currentThread() != app->thread())
        m_offThreadRead.store(true);
    return m_orientation.load();
}

bool UrlOpenerDouble::canOpenURL(const QUrl& url)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Every query is recorded, repeats included, before the answer is given.
    m_asked.append(url);
    return m_canOpen;
}

void UrlOpenerDouble::openURL(const QUrl& url)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_opened.append(url);
}

void UrlOpenerDouble::setCanOpen(bool canOpen)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_canOpen = canOpen;
}

QList<QUrl> UrlOpenerDouble::askedURLs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_asked;
}

QList<QUrl> UrlOpenerDouble::openedURLs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_opened;
}

// The test and the installed providers share these objects through shared_ptr, so a test can
// change or inspect a double the code under test is using.
ScopedDeviceDoubles::ScopedDeviceDoubles()
    : accessibility(std::make_shared<AccessibilityDouble>())
    , deviceOrientation(std::make_shared<DeviceOrientationDouble>())
    , interfaceOrientation(std::make_shared<InterfaceOrientationDouble>())
    , urlOpener(std::make_shared<UrlOpenerDouble>())
{
    setAccessibilityProvider(accessibility);
    setDeviceOrientationProvider(deviceOrientation);
    setInterfaceOrientationProvider(interfaceOrientation);
    setUrlOpener(urlOpener);
}

ScopedDeviceDoubles::~ScopedDeviceDoubles()
{
    // Null is installed for all four, so the next test starts from the defaults.
    setAccessibilityProvider(nullptr);
    setDeviceOrientationProvider(nullptr);
    setInterfaceOrientationProvider(nullptr);
    setUrlOpener(nullptr);
}

} // namespace vorq::test
