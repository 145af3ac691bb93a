/*
 * Fakes camera authorisation. A status and the answer rule are kept under one mutex. Each request
 * is either answered at once or kept in m_held until answerHeldRequests. Both paths go through
 * deliver. deliver sets the status to authorized or denied, then posts the completion to the
 * chosen queue, so a requester is always answered asynchronously.
 */
#include "support/CameraAuthorizationDouble.h"

#include "platform/dispatch/DispatchQueue.h"

namespace vorq::test {

CameraAuthorizationDouble::CameraAuthorizationDouble(AuthorizationStatus status)
    : m_status(status)
{
}

void CameraAuthorizationDouble::setStatus(AuthorizationStatus status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status = status;
}

AuthorizationStatus CameraAuthorizationDouble::authorizationStatus(MediaType)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

void CameraAuthorizationDouble::setAnswer(Answer answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answer = answer;
}

void CameraAuthorizationDouble::setAnswerQueue(std::shared_ptr<DispatchQueue> queue)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue = std::move(queue);
}

void CameraAuthorizationDouble::requestAccess(MediaType, std::function<void(bool granted)> completion)
{
    // The request is counted and the answer read under the lock. deliver runs after the lock is
    // released because it takes the same non-recursive mutex.
    Answer answer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_requests;
        answer = m_answer;
        if (answer == Answer::hold) {
            m_held.push_back(std::move(completion));
            return;
        }
    }
    deliver(std::move(completion), answer == Answer::grant);
}

int CameraAuthorizationDouble::requestCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

int CameraAuthorizationDouble::heldRequestCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_held.size());
}

int CameraAuthorizationDouble::answerHeldRequests(bool granted)
{
    std::vector<std::function<void(bool)>> held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapping empties m_held under the lock, and completions are then delivered without it.
        // Requests held meanwhile land in the fresh list and wait for a later call.
        held.swap(m_held);
    }
    for (auto& completion : held)
        deliver(std::move(completion), granted);
    return int(held.size());
}

void CameraAuthorizationDouble::deliver(std::function<void(bool)> completion, bool granted)
{
    std::shared_ptr<DispatchQueue> queue;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status = granted ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
        // The queue is read at delivery time, so a queue set after a request was held still
        // applies when it is answered.
        queue = m_queue ? m_queue : DispatchQueue::global();
    }
    // An empty completion still settles the status but posts nothing.
    if (completion)
        queue->async([completion = std::move(completion), granted] { completion(granted); });
}

} // namespace vorq::test
