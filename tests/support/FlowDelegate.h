/*
 * A delegate double that appends one Event per callback, in call order. Each Event records which
 * controller called, what it delivered, and whether the call came on the application object's
 * thread. events() hands the test a copy of the list.
 */
#pragma once
// A host's delegate that records what it hears, in order, with the thread it
// heard it on.
//
// Thread safety: GUI thread only (the controller calls it there).

#include "VorqIosFaceRecon/VorqIosFaceRecognitionController.h"
#include "models/FaceReconResponse_p.h"

#include <QCoreApplication>
#include <QList>
#include <QThread>

namespace vorq::test {

class RecordingDelegate : public VorqIosFaceRecognitionControllerDelegate {
public:
    struct Event {
        enum class Kind { finished, failed, cancelled };
        Kind kind = Kind::finished;
        // The controller's address, for checking which controller called; it is not used to reach
        // the controller.
        VorqIosFaceRecognitionController* controller = nullptr;
        VorqIosFaceRecognitionControllerResponse results = makeResponse();
        std::shared_ptr<VorqIosFaceRecognitionControllerError> error;
        bool onGuiThread = false;
    };

    void vorqIosFaceRecognitionControllerDidFinishWithResults(
        VorqIosFaceRecognitionController& controller, const VorqIosFaceRecognitionControllerResponse& results) override
    {
        record(Event{Event::Kind::finished, &controller, results, nullptr, onGuiThread()});
    }
    void vorqIosFaceRecognitionControllerDidFailWithError(
        VorqIosFaceRecognitionController& controller,
        std::shared_ptr<VorqIosFaceRecognitionControllerError> error) override
    {
        record(Event{Event::Kind::failed, &controller, makeResponse(), std::move(error), onGuiThread()});
    }
    void vorqIosFaceRecognitionControllerDidCancel(VorqIosFaceRecognitionController& controller) override
    {
        record(Event{Event::Kind::cancelled, &controller, makeResponse(), nullptr, onGuiThread()});
    }

    QList<Event> events() const { return m_events; }

private:
    // Compares the calling thread with the thread of QCoreApplication::instance().
    static bool onGuiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }
    // Appends with no lock, so the callbacks must come on one thread.
    void record(Event event) { m_events.append(std::move(event)); }

    QList<Event> m_events;
};

} // namespace vorq::test
