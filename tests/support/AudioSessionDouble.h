#pragma once
// Test double of the shared audio session: records like the desktop session
// and fails the call the test chooses with the given description.
//
// Install it with AudioSession::setSharedInstance(double); null restores the
// desktop session.
//
// Thread safety: every member may be called from any thread.

#include "platform/audio/AudioSession.h"

#include <mutex>
#include <optional>

namespace vorq::test {

class AudioSessionDouble : public AudioSession {
public:
    // Calls of this kind fail with `description` until clearFailure().
    void failCall(Call::Kind kind, const QString& description);
    void clearFailure();

protected:
    void apply(const Call& call) override;

private:
    std::mutex m_failureMutex;
    std::optional<Call::Kind> m_failingKind;
    QString m_description;
};

} // namespace vorq::test
