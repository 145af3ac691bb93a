#include "platform/vision/FaceDetector.h"

#include "platform/vision/DlibFaceDetector.h"

#include <mutex>
#include <utility>

namespace vorq::vision {
namespace {

// Stands in when an installed provider answers no detector, so that the
// caller gets an error answer rather than a null pointer.
class MissingFaceDetector final : public FaceDetector {
public:
    std::vector<Face> results(const VisionImage&) override
    {
        throw FaceDetectionError(QStringLiteral(
            "The installed face detector provider gave no detector for these options."));
    }
};

struct Factory {
    std::mutex mutex;
    std::vector<std::shared_ptr<DlibFaceDetector>> detectors;
    FaceDetectorProvider provider;
};

Factory& factory()
{
    // Never destroyed: a frame may still be analysed while the process exits.
    static Factory* const instance = new Factory;
    return *instance;
}

} // namespace

FaceDetectionError::FaceDetectionError(QString description)
    : m_description(std::move(description)), m_what(m_description.toUtf8())
{
}

const char* FaceDetectionError::what() const noexcept
{
    return m_what.constData();
}

QString FaceDetectionError::localizedDescription() const
{
    return m_description;
}

FaceDetector::~FaceDetector() = default;

void FaceDetector::prepare() {}

std::shared_ptr<FaceDetector> faceDetector(const FaceDetectorOptions& options)
{
    Factory& f = factory();
    FaceDetectorProvider provider;
    {
        std::lock_guard<std::mutex> lock(f.mutex);
        // Options that equal nothing, not even themselves (a NaN size), would
        // add a detector to the cache on every call; their detector only
        // answers errors anyway.
        if (!f.provider && !(options == options))
            return std::make_shared<DlibFaceDetector>(options);
        if (!f.provider) {
            for (const auto& detector : f.detectors)
                if (detector->options() == options)
                    return detector;
            f.detectors.push_back(std::make_shared<DlibFaceDetector>(options));
            return f.detectors.back();
        }
        provider = f.provider;
    }
    // Called outside the lock, so that a slow provider holds up no other thread.
    std::shared_ptr<FaceDetector> provided = provider(options);
    if (!provided)
        return std::make_shared<MissingFaceDetector>();
    return provided;
}

void setFaceDetectorProvider(FaceDetectorProvider provider)
{
    Factory& f = factory();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.provider = std::move(provider);
}

} // namespace vorq::vision
