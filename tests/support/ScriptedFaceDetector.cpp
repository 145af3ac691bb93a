/*
 * Stands in for the face detector for as long as the object lives. The constructor installs a
 * provider that logs each options request and hands out one shared Detector, whose results() calls
 * back into next(). next() takes scripted steps in order, then the standing faces, and otherwise
 * throws. Before that it may block on a hold, which releaseHeldDetection() or the hold's limit
 * ends. All state sits behind one mutex, and the hold waits on a condition variable over it.
 */
#include "support/ScriptedFaceDetector.h"

#include <utility>

namespace vorq::test {

class ScriptedFaceDetector::Detector : public vision::FaceDetector {
public:
    explicit Detector(ScriptedFaceDetector* owner) : m_owner(owner) {}
    std::vector<vision::Face> results(const vision::VisionImage&) override { return m_owner->next(); }

private:
    ScriptedFaceDetector* m_owner;
};

ScriptedFaceDetector::ScriptedFaceDetector()
    : m_detector(std::make_shared<Detector>(this))
{
    vision::setFaceDetectorProvider([this](const vision::FaceDetectorOptions& options) {
        std::lock_guard lock(m_mutex);
        m_options.append(options);
        return std::static_pointer_cast<vision::FaceDetector>(m_detector);
    });
}

ScriptedFaceDetector::~ScriptedFaceDetector()
{
    // Done first, so a detection held at this moment is woken before the provider is removed.
    releaseHeldDetection();
    vision::setFaceDetectorProvider({});
}

vision::Face ScriptedFaceDetector::face(double pitch, double yaw)
{
    vision::Face face;
    face.frame = QRectF(200, 120, 240, 260);
    face.pitch = pitch;
    face.yaw = yaw;
    return face;
}

void ScriptedFaceDetector::enqueue(std::vector<vision::Face> faces)
{
    std::lock_guard lock(m_mutex);
    m_script.push_back(Step{std::move(faces), std::nullopt});
}

void ScriptedFaceDetector::enqueueError(const QString& description)
{
    std::lock_guard lock(m_mutex);
    m_script.push_back(Step{{}, description});
}

void ScriptedFaceDetector::setStandingFaces(std::optional<std::vector<vision::Face>> faces)
{
    std::lock_guard lock(m_mutex);
    m_standing = std::move(faces);
}

qsizetype ScriptedFaceDetector::pending() const
{
    std::lock_guard lock(m_mutex);
    return qsizetype(m_script.size());
}

QList<vision::FaceDetectorOptions> ScriptedFaceDetector::requestedOptions() const
{
    std::lock_guard lock(m_mutex);
    return m_options;
}

QList<QThread*> ScriptedFaceDetector::detectionThreads() const
{
    std::lock_guard lock(m_mutex);
    return m_threads;
}

qsizetype ScriptedFaceDetector::framesDetected() const
{
    std::lock_guard lock(m_mutex);
    return m_threads.size();
}

void ScriptedFaceDetector::holdNextDetection(std::chrono::milliseconds limit)
{
    std::lock_guard lock(m_mutex);
    m_holdNext = limit;
    m_released = false;
}

bool ScriptedFaceDetector::isHoldingDetection() const
{
    std::lock_guard lock(m_mutex);
    return m_holding;
}

void ScriptedFaceDetector::releaseHeldDetection()
{
    {
        std::lock_guard lock(m_mutex);
        m_holdNext.reset();
        m_released = true;
    }
    m_holdChanged.notify_all();
}

std::vector<vision::Face> ScriptedFaceDetector::next()
{
    std::unique_lock lock(m_mutex);
    // std::exchange consumes the hold, so only one detection waits. wait_for drops the mutex while
    // waiting, which lets isHoldingDetection() and releaseHeldDetection() run meanwhile. It
    // returns on release or once the limit passes.
    if (const std::optional<std::chrono::milliseconds> limit = std::exchange(m_holdNext, std::nullopt)) {
        m_holding = true;
        m_holdChanged.wait_for(lock, *limit, [this] { return m_released; });
        m_holding = false;
    }
    // Recorded before the script is looked at, so frames that end in a thrown error count in
    // framesDetected() too.
    m_threads.append(QThread::currentThread());
    // A scripted step always comes before the standing faces.
    if (m_script.empty() && m_standing)
        return *m_standing;
    if (m_script.empty())
        throw vision::FaceDetectionError(QStringLiteral("no scripted frame left"));
    Step step = std::move(m_script.front());
    m_script.pop_front();
    if (step.error)
        throw vision::FaceDetectionError(*step.error);
    return step.faces;
}

} // namespace vorq::test
