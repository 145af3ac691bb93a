#pragma once
// The liveness challenge that the service hands out, and the liveness
// analysis's verdict on a head turn.
//
// Thread safety: a ChallengeObject never changes after make(), so its holders
// may share it across queues without a lock.

#include "VorqIosFaceRecon/ChallengeObject.h"
#include "VorqIosFaceRecon/FaceReconEnumerations.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace vorq {

// One head-turn direction.
enum class ChallengeStep { right, left, up, down };

// The liveness analysis's verdict on the latest judged head turn. The service's
// own status fields stay plain text; nothing builds a ChallengeStatus from text.
enum class ChallengeStatus { pending, success, failure, expired_by_time, in_progress };

QString toString(ChallengeStep value);
QString toString(ChallengeStatus value);

// Exact text value ("right", "left", "up", "down"); anything else gives no value.
template <> std::optional<ChallengeStep> fromString(const QString& text);

inline size_t qHash(ChallengeStep value, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(value), seed);
}
inline size_t qHash(ChallengeStatus value, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(value), seed);
}

class ChallengeObject {
public:
    // Builds a challenge from the service's key and direction texts.
    //
    // Each of the first three directions is lower-cased (Unicode default full
    // lower-casing of the whole text) and compared exactly with the step
    // names; one that names no step takes the fallback of its position: right,
    // left, down. Entries after the third are ignored; the key is kept as given.
    //
    // Answers nullptr when `directions` has fewer than three entries: such an
    // answer has no value for a missing step, so callers treat it like a
    // challenge answer that cannot be decoded.
    static std::shared_ptr<ChallengeObject> make(const QString& challengeKey, const QList<QString>& directions);

    const QString challengeKey;
    const ChallengeStep firstChallenge;
    const ChallengeStep secondChallenge;
    const ChallengeStep thirdChallenge;

private:
    ChallengeObject(QString challengeKey, ChallengeStep first, ChallengeStep second, ChallengeStep third);
};

} // namespace vorq
