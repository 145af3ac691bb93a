#include "support/ScriptedFaceDetector.h"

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

std::vector<vision::Face> ScriptedFaceDetector::next()
{
    std::lock_guard lock(m_mutex);
    m_threads.append(QThread::currentThread());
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
