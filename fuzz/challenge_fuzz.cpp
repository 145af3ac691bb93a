// The challenge model on any key and any list of direction texts: a list of
// three or more always gives a challenge whose steps are real steps, an exact
// step name is never replaced by the fallback, and the key is kept.
// Input: NUL-separated texts, the key first.

#include "FuzzCheck.h"
#include "models/ChallengeObject.h"

using namespace vorq;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Bytes bytes(data, size);
    const QString key = bytes.text();
    QList<QString> directions;
    while (!bytes.atEnd())
        directions.append(bytes.text());

    const auto challenge = ChallengeObject::make(key, directions);
    if (directions.size() < 3) {
        VORQ_FUZZ_CHECK(challenge == nullptr, QString::number(directions.size()));
        return 0;
    }
    VORQ_FUZZ_CHECK(challenge != nullptr, QString::number(directions.size()));
    VORQ_FUZZ_CHECK(challenge->challengeKey == key, key);

    const ChallengeStep steps[] = {challenge->firstChallenge, challenge->secondChallenge, challenge->thirdChallenge};
    const ChallengeStep fallbacks[] = {ChallengeStep::right, ChallengeStep::left, ChallengeStep::down};
    for (int i = 0; i < 3; ++i) {
        const auto named = fromString<ChallengeStep>(toString(steps[i]));
        VORQ_FUZZ_CHECK(named && *named == steps[i], QString::number(int(steps[i])));
        if (const auto exact = fromString<ChallengeStep>(directions[i]))
            VORQ_FUZZ_CHECK(steps[i] == *exact, directions[i]);
        // Plain ASCII text that is no step name in any letter case falls back.
        bool ascii = true;
        for (const QChar c : directions[i])
            ascii = ascii && c.unicode() < 0x80;
        if (ascii && !fromString<ChallengeStep>(directions[i].toLower()))
            VORQ_FUZZ_CHECK(steps[i] == fallbacks[i], directions[i]);
    }
    return 0;
}
