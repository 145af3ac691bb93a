/*
 * Holds the shared parts of camera devices and the registry that picks the default camera.
 * defaultDevice tries a registered front camera first. It then reads the system cameras from
 * QtMultimedia on the main queue and matches their position exactly. For front only, it falls back
 * to the first camera that reports no position. The base capturePhoto hands back the frame it was
 * given, or an error when there is none.
 */
#include "platform/capture/CaptureDevice.h"

#include "platform/capture/QtCameraDevice.h"
#include "platform/device/ProviderSlot.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QCoreApplication>
#include <QMediaDevices>

namespace vorq {

// what() gets the text converted to a std::string, while the QString is kept unchanged for the
// description.
CaptureError::CaptureError(const QString& localizedDescription)
    : std::runtime_error(localizedDescription.toStdString())
    , m_description(localizedDescription)
{
}

// The formats are all 32-bit pixels stored as 0xAARRGGBB words; only on a little-endian machine do
// their bytes lie in memory as B, G, R, A.
bool isBgra32(const QImage& image)
{
    if (QSysInfo::ByteOrder != QSysInfo::LittleEndian)
        return false;
    switch (image.format()) {
    case QImage::Format_ARGB32:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return true;
    default:
        return false;
    }
}

CaptureStream::~CaptureStream() = default;
CaptureDevice::~CaptureDevice() = default;

// A device carries video and nothing else unless a backend overrides this.
bool CaptureDevice::hasMediaType(MediaType mediaType) const
{
    return mediaType == MediaType::video;
}

std::shared_ptr<CaptureDevice> CaptureDevice::defaultDevice(DeviceType deviceType, MediaType mediaType,
                                                            DevicePosition position)
{
    return CaptureDeviceRegistry::defaultDevice(deviceType, mediaType, position);
}

void CaptureDevice::capturePhoto(const QImage& currentFrame, PhotoCompletion done)
{
    // done runs once, synchronously on the calling thread, with either a null image and an error
    // or the frame and no error.
    if (currentFrame.isNull())
        done({}, CaptureError(QStringLiteral("The camera has delivered no picture yet; no photo was taken.")));
    else
        done(currentFrame, std::nullopt);
}

namespace {

ProviderSlot<CaptureDevice>& frontCameraSlot()
{
    static ProviderSlot<CaptureDevice> instance(nullptr);
    return instance;
}

} // namespace

void CaptureDeviceRegistry::setDefaultFrontCamera(std::shared_ptr<CaptureDevice> camera)
{
    frontCameraSlot().set(std::move(camera));
}

std::shared_ptr<CaptureDevice> CaptureDeviceRegistry::registeredFrontCamera()
{
    return frontCameraSlot().get();
}

std::vector<std::shared_ptr<CaptureDevice>> CaptureDeviceRegistry::systemDevices()
{
    std::vector<std::shared_ptr<CaptureDevice>> devices;
    // Without an application object QtMultimedia is not asked at all, and the list is empty.
    if (!QCoreApplication::instance())
        return devices;
    // QtMultimedia's device list belongs to the application thread.
    DispatchQueue::main()->sync([&devices] {
        // devices is filled by reference from the main queue; sync makes sure that filling ends
        // before the vector is returned.
        for (const QCameraDevice& camera : QMediaDevices::videoInputs())
            devices.push_back(std::make_shared<QtCameraDevice>(camera));
    });
    return devices;
}

std::shared_ptr<CaptureDevice> CaptureDeviceRegistry::defaultDevice(DeviceType deviceType, MediaType mediaType,
                                                                    DevicePosition position)
{
    // Only the built-in wide-angle video pair is served; any other pair yields null.
    if (mediaType != MediaType::video || deviceType != DeviceType::builtInWideAngleCamera)
        return nullptr;
    if (position == DevicePosition::front) {
        // A registered front camera wins without the system list being read at all.
        if (auto registered = registeredFrontCamera())
            return registered;
    }
    const auto devices = systemDevices();
    // An exact position match comes first. For example, asking for back when only positionless
    // webcams exist yields null, because the fallback below serves front alone.
    for (const auto& device : devices)
        if (device->position() == position)
            return device;
    // Desktop webcams report no position; the first of them faces its user.
    if (position == DevicePosition::front)
        for (const auto& device : devices)
            if (device->position() == DevicePosition::unspecified)
                return device;
    return nullptr;
}

} // namespace vorq
