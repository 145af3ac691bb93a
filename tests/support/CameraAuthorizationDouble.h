#pragma once
// Test double of the camera authorisation: a status the test sets, and
// requests answered as the test chooses (granted, refused, or held until the
// test answers them), on a queue the test chooses (a global queue by
// default). As on a phone, answering a request also settles the status:
// granted makes it authorized, refused makes it denied.
//
// Install it with vorq::setCameraAuthorizationProvider(double) and restore
// the desktop default with setCameraAuthorizationProvider(nullptr).
//
// Thread safety: every member may be called from any thread.

#include "platform/capture/CameraAuthorization.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vorq {
class DispatchQueue;
}

namespace vorq::test {

class CameraAuthorizationDouble : public CameraAuthorizationProvider {
public:
    enum class Answer { grant, refuse, hold };

    explicit CameraAuthorizationDouble(AuthorizationStatus status = AuthorizationStatus::notDetermined);

    void setStatus(AuthorizationStatus status);
    AuthorizationStatus authorizationStatus(MediaType mediaType) override;

    // How later requests are answered, and on which queue (null: global).
    void setAnswer(Answer answer);
    void setAnswerQueue(std::shared_ptr<DispatchQueue> queue);

    void requestAccess(MediaType mediaType, std::function<void(bool granted)> completion) override;

    // Requests made so far, and how many wait for answerHeldRequests().
    int requestCount() const;
    int heldRequestCount() const;
    // Answers every held request on the answer queue; returns how many.
    int answerHeldRequests(bool granted);

private:
    void deliver(std::function<void(bool)> completion, bool granted);

    mutable std::mutex m_mutex;
    AuthorizationStatus m_status;
    Answer m_answer = Answer::grant;
    std::shared_ptr<DispatchQueue> m_queue;
    std::vector<std::function<void(bool)>> m_held;
    int m_requests = 0;
};

} // namespace vorq::test
