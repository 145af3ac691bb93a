/*
 * Checks how ChallengeObject::make turns a key and a list of direction texts into three
 * ChallengeStep values, and how ChallengeStep and ChallengeStatus convert to and from text.
 * Directions are read by position after full Unicode lower-casing, and only an exact word matches.
 * Unknown text falls back to right, left or down by position, entries after the third are ignored,
 * and fewer than three entries give no object. The key is stored as given, and both enumerations
 * must work as keys in QSet and std::unordered_set.
 */
#include "models/ChallengeObject.h"

#include <QSet>
#include <gtest/gtest.h>

#include <unordered_set>

using namespace vorq;

using Step = ChallengeStep;

// Each case gives the raw direction texts and the three steps expected by position. The fallbacks
// are right, left and down for positions one, two and three.
TEST(ChallengeObject, directionsMapByPositionWithPositionalFallbacks)
{
    struct Case {
        const char* name;
        QList<QString> directions;
        Step first, second, third;
    };
    const QString dottedCapitalI = QString::fromUtf8("R\u0130GHT"); // İ lowers to i + U+0307
    // Worked case: " left" in the first slot fails because make does not trim spaces, so it falls
    // back to right. "left " in the second slot also fails but falls back to left. "left" in the
    // third slot matches exactly. With a dotted capital I, "RİGHT" lower-cases to more than
    // "right", misses, and takes the second-slot fallback, left.
    const Case cases[] = {
        {"mixed letter case", {"RIGHT", "Left", "uP"}, Step::right, Step::left, Step::up},
        {"fourth entry ignored", {"up", "down", "left", "right"}, Step::up, Step::down, Step::left},
        {"manual-mode placeholder", {"", "", ""}, Step::right, Step::left, Step::down},
        {"no direction named", {"forward", "back", "north"}, Step::right, Step::left, Step::down},
        {"unknown third gives down, never up", {"up", "up", "sideways"}, Step::up, Step::up, Step::down},
        {"spaces prevent a match", {" left", "left ", "left"}, Step::right, Step::left, Step::left},
        {"steps may repeat", {"left", "left", "left"}, Step::left, Step::left, Step::left},
        {"full lower-casing: dotted capital I does not become plain i", {"up", dottedCapitalI, "up"},
         Step::up, Step::left, Step::up},
        {"full-width letters are other characters", {QString::fromUtf8("\uFF35\uFF30"), "down", "up"},
         Step::right, Step::down, Step::up},
    };
    // Every case has at least three entries, so a null result means make rejected the texts
    // themselves, and the assertion stops before dereferencing it.
    for (const Case& c : cases) {
        const auto challenge = ChallengeObject::make(QStringLiteral("k"), c.directions);
        ASSERT_TRUE(challenge) << c.name;
        EXPECT_EQ(challenge->firstChallenge, c.first) << c.name;
        EXPECT_EQ(challenge->secondChallenge, c.second) << c.name;
        EXPECT_EQ(challenge->thirdChallenge, c.third) << c.name;
    }
}

TEST(ChallengeObject, keyIsKeptAsGiven)
{
    // An empty key, a key with spaces, a slash and a non-ASCII letter, and a 1000-character key
    // all come back unchanged. make neither trims, limits nor rejects the key.
    for (const QString& key : {QString(), QStringLiteral(" Key/With Ü+ "), QStringLiteral("a").repeated(1000)}) {
        const auto challenge = ChallengeObject::make(key, {"up", "down", "left"});
        ASSERT_TRUE(challenge);
        EXPECT_EQ(challenge->challengeKey, key);
    }
}

// Missing entries are not filled with positional fallbacks the way unknown texts are; make returns
// nullptr instead.
TEST(ChallengeObject, fewerThanThreeDirectionsBuildNoChallenge)
{
    const QList<QList<QString>> tooShort = {{}, {"left"}, {"left", "up"}};
    for (const auto& directions : tooShort)
        EXPECT_EQ(ChallengeObject::make(QStringLiteral("k"), directions), nullptr) << directions.size();
}

// toString and fromString use the exact lower-case names. Unlike make, fromString does no
// lower-casing or trimming, so "Right" and "right " give nullopt.
TEST(ChallengeEnumerations, textValues)
{
    const std::pair<Step, const char*> steps[] = {
        {Step::right, "right"}, {Step::left, "left"}, {Step::up, "up"}, {Step::down, "down"}};
    for (const auto& [step, text] : steps) {
        EXPECT_EQ(toString(step), QLatin1String(text));
        EXPECT_EQ(fromString<ChallengeStep>(QLatin1String(text)), step);
    }
    EXPECT_EQ(fromString<ChallengeStep>(QStringLiteral("Right")), std::nullopt);
    EXPECT_EQ(fromString<ChallengeStep>(QStringLiteral("right ")), std::nullopt);

    const std::pair<ChallengeStatus, const char*> statuses[] = {
        {ChallengeStatus::pending, "pending"},
        {ChallengeStatus::success, "success"},
        {ChallengeStatus::failure, "failure"},
        {ChallengeStatus::expired_by_time, "expired_by_time"},
        {ChallengeStatus::in_progress, "in_progress"},
    };
    for (const auto& [status, text] : statuses)
        EXPECT_EQ(toString(status), QLatin1String(text));

    // Duplicates collapse only if the enumerations hash consistently: three steps with up twice
    // leave two, and pending twice leaves one.
    EXPECT_EQ(QSet<ChallengeStep>({Step::up, Step::up, Step::down}).size(), 2);
    EXPECT_EQ(std::unordered_set<ChallengeStatus>({ChallengeStatus::pending, ChallengeStatus::pending}).size(), 1u);
}
