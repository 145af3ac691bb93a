/*
 * Makes chosen audio session calls fail on demand: failCall arms a kind and message, apply throws
 * for matching calls until clearFailure disarms it, all under one mutex.
 */
#include "support/AudioSessionDouble.h"

namespace vorq::test {

void AudioSessionDouble::failCall(Call::Kind kind, const QString& description)
{
    std::lock_guard<std::mutex> lock(m_failureMutex);
    m_failingKind = kind;
    m_description = description;
}

void AudioSessionDouble::clearFailure()
{
    std::lock_guard<std::mutex> lock(m_failureMutex);
    m_failingKind.reset();
}

void AudioSessionDouble::apply(const Call& call)
{
    std::lock_guard<std::mutex> lock(m_failureMutex);
    // With nothing armed, the empty optional equals no kind, so every call passes.
    if (m_failingKind == call.kind)
        throw AudioSessionError(m_description);
}

} // namespace vorq::test
