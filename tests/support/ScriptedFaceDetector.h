#pragma once
// A face detector that answers what the test scripted, frame by frame: a list
// of faces with exact angles, or an error. Installed in place of the real
// detector (vision::setFaceDetectorProvider) for as long as the object lives.
//
//   vorq::test::ScriptedFaceDetector detector;       // installs itself
//   detector.enqueue({ScriptedFaceDetector::face(0, 0)});
//   detector.enqueueError("camera frame unreadable");
//   ... analysis->execute(frame, true) on the frame queue ...
//
// A frame with nothing scripted throws FaceDetectionError("no scripted frame
// left"), so a test that runs more frames than it scripted fails loudly;
// unless standing faces are set: a test whose camera runs freely (the flow
// tests) sets the pose that every unscripted frame shows, and changes it as
// the user would turn the head.
// It records the options it was asked with and the threads it ran on.
//
// A detection can be held, to stand for a slow one that is still in progress
// at a moment the test chooses:
//
//   detector.holdNextDetection(std::chrono::seconds(1));
//   ... wait until detector.isHoldingDetection() ...
//   detector.releaseHeldDetection();          // or the second runs out
//
// Only one may exist at a time. Thread safety: every member may be called
// from any thread.

#include "platform/vision/FaceDetector.h"

#include <QList>
#include <QString>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace vorq::test {

class ScriptedFaceDetector {
public:
    ScriptedFaceDetector();
    ~ScriptedFaceDetector();
    ScriptedFaceDetector(const ScriptedFaceDetector&) = delete;
    ScriptedFaceDetector& operator=(const ScriptedFaceDetector&) = delete;

    // A face of a reasonable size in a 640x480 frame with these angles.
    static vision::Face face(double pitch, double yaw);

    void enqueue(std::vector<vision::Face> faces);
    void enqueueError(const QString& description);
    qsizetype pending() const;

    // What every frame answers once the script is used up; no value (the
    // default) throws as described above.
    void setStandingFaces(std::optional<std::vector<vision::Face>> faces);

    // Every set of options the analysis asked the factory for.
    QList<vision::FaceDetectorOptions> requestedOptions() const;
    // Threads results() ran on, one entry per frame.
    QList<QThread*> detectionThreads() const;
    qsizetype framesDetected() const;

    // The next detection waits inside the detector until
    // releaseHeldDetection(), but no longer than `limit`: a detection always
    // ends, so code that waits for one never waits for good.
    void holdNextDetection(std::chrono::milliseconds limit);
    // Whether a detection waits inside the detector now.
    bool isHoldingDetection() const;
    // Lets a held detection go on, or cancels a hold that has not begun.
    void releaseHeldDetection();

private:
    class Detector;
    struct Step {
        std::vector<vision::Face> faces;
        std::optional<QString> error;
    };

    std::vector<vision::Face> next();

    mutable std::mutex m_mutex;
    std::deque<Step> m_script;
    std::optional<std::vector<vision::Face>> m_standing;
    QList<vision::FaceDetectorOptions> m_options;
    QList<QThread*> m_threads;
    std::optional<std::chrono::milliseconds> m_holdNext;
    bool m_holding = false;
    bool m_released = false;
    std::condition_variable m_holdChanged;
    std::shared_ptr<Detector> m_detector;
};

} // namespace vorq::test
