/*
 * Tests decoding of the JSON answers into response bodies. Five sample answers serve as bases;
 * with() derives each variant by swapping one substring, and expectFailures runs a decoder on each
 * bad body and checks the DecodingError kind, its description, and that what() is that description
 * in UTF-8. The tests cover complete decoding, optional fields, texts kept verbatim, byte order
 * marks, lists, unknown and case-differing keys, required fields, the signed 64-bit integer range,
 * and bodies that are not a JSON object or not JSON at all.
 */
#include "models/ResponseBodies.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

using namespace vorq;

namespace {

// Directions mix letter cases so the decoded list shows they are kept as sent.
const QByteArray challengeAnswer =
    R"({"challenge_key":"ck-1","settings":{"directions":["up","LEFT","down"],"challenge_type":"head"},"status":"created"})";
const QByteArray photoAnswer =
    R"({"challenge_key":"ck-1","image_key":"ik-2","settings":{"direction":"up","step_number":2}})";
const QByteArray verdictAnswer =
    R"({"challenge_key":"ck-1","image_key":"ik-9","settings":{"directions":["up"],"challenge_type":"head"},)"
    R"("status":"success","image_status":"approved"})";
// file_size 123456 is the substring the integer tests swap for each number they try.
const QByteArray pictureAnswer =
    R"({"image_key":"ik-1","file_size":123456,"width_px":640,"height_px":480,"image_status":"ok","created_at":"2024-01-02"})";

// Decodes `body` as the record named by `record`, throwing what decode throws.
using Decoder = std::function<void(const QByteArray&)>;
// Each wrapper drops the decoded value, so one case table can cover records of different types.
const Decoder asChallenge = [](const QByteArray& body) { ChallengeResponseBody::decode(body); };
const Decoder asPhoto = [](const QByteArray& body) { ChallengeImageResponseBody::decode(body); };
const Decoder asVerdict = [](const QByteArray& body) { ChallengePutResponseBody::decode(body); };
const Decoder asPicture = [](const QByteArray& body) { FaceRecognitionApiResposeBody::decode(body); };
const Decoder asFailure = [](const QByteArray& body) { FaceReconApiFailureResponseBody::decode(body); };

// Replaces the first occurrence of `from` in `body`, insisting that it occurs.
QByteArray with(QByteArray body, const char* from, const char* to)
{
    // For example, with(verdictAnswer, "\"ik-9\"", "9") turns image_key into a number; only the
    // first match is replaced.
    const qsizetype at = body.indexOf(from);
    EXPECT_GE(at, 0) << from;
    return body.replace(at, qsizetype(strlen(from)), to);
}

struct FailingCase {
    const char* name;
    // Held by reference; the cases refer to the namespace-level decoders above, which outlive
    // every case.
    const Decoder& decode;
    QByteArray body;
    DecodingError::Kind kind;
    const char* description;
};

void expectFailures(const std::vector<FailingCase>& cases)
{
    for (const FailingCase& c : cases) {
        try {
            c.decode(c.body);
            ADD_FAILURE() << c.name << ": decoded " << c.body.toStdString();
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.name;
            EXPECT_EQ(error.description(), QString::fromUtf8(c.description)) << c.name;
            // what() must give the same text as description(), encoded as UTF-8.
            EXPECT_STREQ(error.what(), error.description().toUtf8().constData()) << c.name;
        }
    }
}

using K = DecodingError::Kind;

} // namespace

TEST(ResponseBodies, wellFormedAnswersDecodeCompletely)
{
    const ChallengeResponseBody challenge = ChallengeResponseBody::decode(challengeAnswer);
    EXPECT_EQ(challenge.challenge_key, QStringLiteral("ck-1"));
    ASSERT_TRUE(challenge.settings);
    EXPECT_EQ(challenge.settings->directions, (QList<QString>{"up", "LEFT", "down"}));
    EXPECT_EQ(challenge.settings->challenge_type, QStringLiteral("head"));
    EXPECT_EQ(challenge.status, QStringLiteral("created"));

    const ChallengeImageResponseBody photo = ChallengeImageResponseBody::decode(photoAnswer);
    EXPECT_EQ(photo.image_key, QStringLiteral("ik-2"));
    ASSERT_TRUE(photo.settings);
    EXPECT_EQ(photo.settings->direction, QStringLiteral("up"));
    EXPECT_EQ(photo.settings->step_number, 2);

    const ChallengePutResponseBody verdict = ChallengePutResponseBody::decode(verdictAnswer);
    EXPECT_EQ(verdict.image_key, QStringLiteral("ik-9"));
    EXPECT_EQ(verdict.status, QStringLiteral("success"));
    EXPECT_EQ(verdict.image_status, QStringLiteral("approved"));
    ASSERT_TRUE(verdict.settings);

    const FaceRecognitionApiResposeBody picture = FaceRecognitionApiResposeBody::decode(pictureAnswer);
    EXPECT_EQ(picture.image_key, QStringLiteral("ik-1"));
    EXPECT_EQ(picture.file_size, 123456);
    EXPECT_EQ(picture.width_px, 640);
    EXPECT_EQ(picture.height_px, 480);
    EXPECT_EQ(picture.image_status, QStringLiteral("ok"));
    EXPECT_EQ(picture.created_at, QStringLiteral("2024-01-02"));

    EXPECT_EQ(FaceReconApiFailureResponseBody::decode(R"({"image_status":"low_quality"})").image_status,
              QStringLiteral("low_quality"));
}

TEST(ResponseBodies, optionalFieldsAreAbsentWhenMissingOrNull)
{
    // A null value and a missing key both leave the optional field empty.
    EXPECT_FALSE(ChallengePutResponseBody::decode(with(verdictAnswer, R"("image_key":"ik-9")", R"("image_key":null)"))
                     .image_key.has_value());
    EXPECT_FALSE(ChallengePutResponseBody::decode(with(verdictAnswer, R"("image_key":"ik-9",)", ""))
                     .image_key.has_value());
    EXPECT_FALSE(FaceReconApiFailureResponseBody::decode("{}").image_status.has_value());
    EXPECT_FALSE(FaceReconApiFailureResponseBody::decode(R"({"image_status":null})").image_status.has_value());
}

TEST(ResponseBodies, textsAreTakenUnchanged)
{
    // Only exactly "success" counts with the readers; the decoder keeps what came.
    for (const char* status : {"Success", " success ", ""}) {
        // Puts each status text in place of "success" inside the quotes, including the empty text.
        const QByteArray body = with(verdictAnswer, R"("status":"success")",
                                     QByteArray(R"("status":")") .append(status).append('"').constData());
        EXPECT_EQ(ChallengePutResponseBody::decode(body).status, QString::fromUtf8(status));
    }
    // The escapes decode to é, one emoji from the surrogate pair, a newline and a quote.
    const auto escaped = ChallengeResponseBody::decode(
        with(challengeAnswer, R"("ck-1")", R"("\u00e9\ud83d\ude00\n\"")"));
    EXPECT_EQ(escaped.challenge_key, QString::fromUtf8("é\U0001F600\n\""));
}

TEST(ResponseBodies, aByteOrderMarkInsideAStringIsKept)
{
    // U+FEFF as it comes raw in UTF-8, and the escaped form.
    const char* bom = "\xEF\xBB\xBF";
    const QString feff(QChar(0xFEFF));
    struct Case {
        const char* name;
        QByteArray body;
        QString challengeKey;
        QList<QString> directions;
    };
    const QList<QString> sentDirections{"up", "LEFT", "down"};
    // Raw or escaped, U+FEFF inside a string is kept at any position: first, alone, doubled, last,
    // after escapes, and in a list entry; only before the whole body is it skipped.
    const Case cases[] = {
        {"raw, opening the value", with(challengeAnswer, R"("ck-1")", QByteArray("\"").append(bom).append("ck-1\"")),
         feff + "ck-1", sentDirections},
        {"raw, the whole value", with(challengeAnswer, R"("ck-1")", QByteArray("\"").append(bom).append('"')), feff,
         sentDirections},
        {"raw, twice", with(challengeAnswer, R"("ck-1")", QByteArray("\"").append(bom).append(bom).append("k\"")),
         feff + feff + "k", sentDirections},
        {"raw, inside and at the end",
         with(challengeAnswer, R"("ck-1")", QByteArray("\"c").append(bom).append("k").append(bom).append('"')),
         "c" + feff + "k" + feff, sentDirections},
        {"raw, after an escaped quote and an escaped backslash",
         with(challengeAnswer, R"("ck-1")", QByteArray(R"("\"\\)").append(bom).append('"')), "\"\\" + feff,
         sentDirections},
        {"raw, opening a list entry", with(challengeAnswer, R"("LEFT")", QByteArray("\"").append(bom).append("LEFT\"")),
         "ck-1", {"up", feff + "LEFT", "down"}},
        {"escaped, opening the value", with(challengeAnswer, R"("ck-1")", R"("\ufeffck-1")"), feff + "ck-1",
         sentDirections},
        {"escaped and raw beside a non-ASCII letter",
         with(challengeAnswer, R"("ck-1")", QByteArray(R"("\uFEFF)").append(bom).append("\xC3\xA9\"")),
         feff + feff + QChar(0xE9), sentDirections},
        // A byte order mark before the whole body is no part of any string.
        {"before the document", QByteArray(bom).append(challengeAnswer), "ck-1", sentDirections},
    };
    for (const Case& c : cases) {
        try {
            const ChallengeResponseBody decoded = ChallengeResponseBody::decode(c.body);
            // challengeKey and directions give what decoding must return; every case is expected
            // to decode without error.
            EXPECT_EQ(decoded.challenge_key, c.challengeKey) << c.name;
            EXPECT_EQ(decoded.settings->directions, c.directions) << c.name;
        } catch (const DecodingError& error) {
            ADD_FAILURE() << c.name << ": " << error.what();
        }
    }

    // A key that opens with U+FEFF is another key.
    expectFailures({
        {"raw before a key", asChallenge, with(challengeAnswer, R"("status")", QByteArray("\"").append(bom).append("status\"")),
         K::keyNotFound, R"(keyNotFound "status")"},
    });
    // Outside a string, or as the character of an escape, it is no JSON.
    for (const QByteArray& body : {with(challengeAnswer, R"(,"status")", QByteArray(",").append(bom).append(R"("status")")),
                                   QByteArray(" ").append(bom).append(challengeAnswer),
                                   with(challengeAnswer, R"("ck-1")", QByteArray(R"("\)").append(bom).append("ck-1\""))}) {
        // The three bodies put U+FEFF between a comma and a key, after a leading blank before the
        // body, and as the character after a backslash; each must be refused as invalid JSON.
        try {
            ChallengeResponseBody::decode(body);
            ADD_FAILURE() << body.toStdString() << " decoded";
        } catch (const DecodingError& error) {
            EXPECT_TRUE(error.description().startsWith(QStringLiteral("dataCorrupted: the data is not valid JSON")))
                << error.what();
        }
    }
}

TEST(ResponseBodies, directionsMayBeAnyLengthButOnlyStrings)
{
    // An empty list decodes; only the type of each entry is checked.
    EXPECT_TRUE(ChallengeResponseBody::decode(with(challengeAnswer, R"(["up","LEFT","down"])", "[]"))
                    .settings->directions.isEmpty());
    // The path names the bad entry by index, so "LEFT" replaced at position 1 reports
    // settings.directions[1].
    expectFailures({
        {"number among strings", asChallenge, with(challengeAnswer, R"("LEFT")", "3"), K::typeMismatch,
         R"(typeMismatch "settings.directions[1]": expected String, found number)"},
        {"null among strings", asChallenge, with(challengeAnswer, R"("down")", "null"), K::valueNotFound,
         R"(valueNotFound "settings.directions[2]": null)"},
        {"directions not a list", asChallenge, with(challengeAnswer, R"(["up","LEFT","down"])", R"("up")"),
         K::typeMismatch, R"(typeMismatch "settings.directions": expected Array, found string)"},
    });
}

TEST(ResponseBodies, unknownKeysAreIgnoredAndKeysMatchExactly)
{
    // Adds an unknown object holding its own "status":1 and a "Directions" key; neither is taken
    // for the real status or the real directions list.
    const QByteArray extra = with(with(challengeAnswer, R"("status")", R"("extra":{"status":1},"status")"),
                                  R"("challenge_type")", R"("Directions":7,"challenge_type")");
    EXPECT_EQ(ChallengeResponseBody::decode(extra).status, QStringLiteral("created"));

    expectFailures({
        {"key differs in letter case", asChallenge, with(challengeAnswer, R"("status")", R"("Status")"),
         K::keyNotFound, R"(keyNotFound "status")"},
        {"nested key differs in letter case", asPhoto, with(photoAnswer, R"("step_number")", R"("Step_Number")"),
         K::keyNotFound, R"(keyNotFound "settings.step_number")"},
    });
}

TEST(ResponseBodies, requiredFieldsMustBePresentNonNullAndOfTheirType)
{
    // The last case has status of the wrong type and no challenge_key; challenge_key is reported
    // because it is the first declared field that fails.
    expectFailures({
        {"challenge answer without status", asChallenge, with(challengeAnswer, R"(,"status":"created")", ""),
         K::keyNotFound, R"(keyNotFound "status")"},
        {"challenge settings without challenge_type", asChallenge,
         with(challengeAnswer, R"(,"challenge_type":"head")", ""), K::keyNotFound,
         R"(keyNotFound "settings.challenge_type")"},
        {"challenge key null", asChallenge, with(challengeAnswer, R"("ck-1")", "null"), K::valueNotFound,
         R"(valueNotFound "challenge_key": null)"},
        {"challenge key a number", asChallenge, with(challengeAnswer, R"("ck-1")", "12"), K::typeMismatch,
         R"(typeMismatch "challenge_key": expected String, found number)"},
        {"challenge key a boolean", asChallenge, with(challengeAnswer, R"("ck-1")", "true"), K::typeMismatch,
         R"(typeMismatch "challenge_key": expected String, found bool)"},
        {"settings an array", asChallenge,
         with(challengeAnswer, R"({"directions":["up","LEFT","down"],"challenge_type":"head"})", "[]"),
         K::typeMismatch, R"(typeMismatch "settings": expected Object, found array)"},
        {"photo step_number as text", asPhoto, with(photoAnswer, R"("step_number":2)", R"("step_number":"2")"),
         K::typeMismatch, R"(typeMismatch "settings.step_number": expected Int64, found string)"},
        {"verdict without settings", asVerdict,
         with(verdictAnswer, R"("settings":{"directions":["up"],"challenge_type":"head"},)", ""), K::keyNotFound,
         R"(keyNotFound "settings")"},
        {"verdict image_key a number", asVerdict, with(verdictAnswer, R"("ik-9")", "9"), K::typeMismatch,
         R"(typeMismatch "image_key": expected String, found number)"},
        {"verdict image_status null", asVerdict, with(verdictAnswer, R"("approved")", "null"), K::valueNotFound,
         R"(valueNotFound "image_status": null)"},
        {"picture without created_at", asPicture, with(pictureAnswer, R"(,"created_at":"2024-01-02")", ""),
         K::keyNotFound, R"(keyNotFound "created_at")"},
        {"failure image_status a number", asFailure, R"({"image_status":400})", K::typeMismatch,
         R"(typeMismatch "image_status": expected String, found number)"},
        {"failure image_status an object", asFailure, R"({"image_status":{}})", K::typeMismatch,
         R"(typeMismatch "image_status": expected String, found object)"},
        // The first field in declaration order that fails is the one reported.
        {"several failures", asChallenge, R"({"status":5})", K::keyNotFound, R"(keyNotFound "challenge_key")"},
    });
}

TEST(ResponseBodies, integersAreWholeNumbersWithinSixtyFourBits)
{
    struct Case {
        const char* number;
        qint64 value;
    };
    // Whole values written as "-0", "1.0" or "2e3" are accepted; 2^53 + 1 decodes exactly, and the
    // qint64 limits are the outer bounds.
    const Case accepted[] = {
        {"0", 0},
        {"-0", 0},
        {"1.0", 1},
        {"2e3", 2000},
        {"-17", -17},
        {"9007199254740993", 9007199254740993},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
    };
    for (const Case& c : accepted) {
        const QByteArray body = with(pictureAnswer, "123456", c.number);
        EXPECT_EQ(FaceRecognitionApiResposeBody::decode(body).file_size, c.value) << c.number;
    }

    const auto notWhole = [](const char* number) {
        return QStringLiteral(R"(dataCorrupted "file_size": %1 is not a whole number within the signed 64-bit range)")
            .arg(QLatin1String(number));
    };
    struct Rejected {
        const char* number;
        QString description;
    };
    // A refused number is shown as a double, e.g. 2^63 = 9223372036854775808, one past the
    // maximum, appears as 9.2233720368547758e+18.
    const Rejected rejected[] = {
        {"1.5", notWhole("1.5")},
        {"-0.25", notWhole("-0.25")},
        {"1e300", notWhole("1.0000000000000001e+300")},
        {"9223372036854775808", notWhole("9.2233720368547758e+18")},
        {"18446744073709551616", notWhole("1.8446744073709552e+19")},
        {"-1e19", notWhole("-1e+19")},
        {R"("12")", QStringLiteral(R"(typeMismatch "file_size": expected Int64, found string)")},
        {"true", QStringLiteral(R"(typeMismatch "file_size": expected Int64, found bool)")},
        {"[1]", QStringLiteral(R"(typeMismatch "file_size": expected Int64, found array)")},
        {"null", QStringLiteral(R"(valueNotFound "file_size": null)")},
    };
    for (const Rejected& c : rejected) {
        try {
            FaceRecognitionApiResposeBody::decode(with(pictureAnswer, "123456", c.number));
            ADD_FAILURE() << c.number << " decoded";
        } catch (const DecodingError& error) {
            // Each rejected value must give exactly its description: dataCorrupted for numbers out
            // of range or with a fraction, typeMismatch for other types, valueNotFound for null.
            EXPECT_EQ(error.description(), c.description) << c.number;
        }
    }
}

TEST(ResponseBodies, topLevelMustBeAJsonObject)
{
    // Valid JSON whose top level is an array (even one holding an object), a string, a number,
    // null or a boolean, blanks around it included, gets this description.
    const char* notAnObject = "dataCorrupted: top level is not a JSON object";
    expectFailures({
        {"array", asFailure, "[]", K::dataCorrupted, notAnObject},
        {"array of an object", asFailure, R"([{"image_status":"x"}])", K::dataCorrupted, notAnObject},
        {"string", asFailure, R"("text")", K::dataCorrupted, notAnObject},
        {"number", asFailure, "42", K::dataCorrupted, notAnObject},
        {"null", asFailure, "null", K::dataCorrupted, notAnObject},
        {"boolean with blanks", asFailure, " true ", K::dataCorrupted, notAnObject},
    });
    // Not JSON at all: empty bodies, error pages, two values, a cut-off object.
    for (const QByteArray& body : {QByteArray(), QByteArray("  "), QByteArray("<html>502 Bad Gateway</html>"),
                                   QByteArray("1,2"), QByteArray(R"({"image_status":"x")"),
                                   QByteArray(R"({"image_status":"x"} trailing)")}) {
        // Each body that is not valid JSON (empty, blank, an error page, two values, a cut-off
        // object, trailing text) goes through all five decoders, which must all give dataCorrupted
        // with the same prefix.
        for (const Decoder* decode : {&asChallenge, &asPhoto, &asVerdict, &asPicture, &asFailure}) {
            try {
                (*decode)(body);
                ADD_FAILURE() << body.toStdString() << " decoded";
            } catch (const DecodingError& error) {
                EXPECT_EQ(error.kind(), K::dataCorrupted) << body.toStdString();
                EXPECT_TRUE(error.description().startsWith(QStringLiteral("dataCorrupted: the data is not valid JSON")))
                    << error.what();
            }
        }
    }
}
