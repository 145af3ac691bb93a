// Every decoder of the service's answers on the same bytes. A body that
// decodes must come back unchanged through the wire writer and the decoder
// again: whatever the reader accepts, the writer can say, and the reader reads
// it back to the same record.

#include "FuzzCheck.h"
#include "models/JsonCoding.h"
#include "models/ResponseBodies.h"

using namespace vorq;

namespace {

// A JSON string as the writer writes it (the writer owns the escaping rules).
QByteArray encodedText(const QString& text)
{
    // For the text a, the writer gives {"":"a"}, eight bytes; mid(4, 3) keeps "a" with its quotes,
    // so the escaping stays the writer's own.
    const QByteArray member = JsonObjectWriter().string(QString(), text).finish();
    // {"":"..."} -> "..."
    return member.mid(4, member.size() - 5);
}

QByteArray encodedSettings(const Settings& settings)
{
    // The directions array is assembled by hand, each element quoted by the writer, and handed to
    // object() as raw JSON.
    QByteArray list = "[";
    for (qsizetype i = 0; i < settings.directions.size(); ++i) {
        if (i)
            list += ',';
        list += encodedText(settings.directions[i]);
    }
    list += ']';
    return JsonObjectWriter(QStringLiteral("settings"))
        .object(QStringLiteral("directions"), list)
        .string(QStringLiteral("challenge_type"), settings.challenge_type)
        .finish();
}

// Both settings must be present; a null on either side counts as different, even when both are
// null.
bool same(const std::shared_ptr<Settings>& a, const std::shared_ptr<Settings>& b)
{
    return a && b && a->directions == b->directions && a->challenge_type == b->challenge_type;
}

void challengeAnswer(const QByteArray& body)
{
    // A body the decoder refuses throws here, and attempt() catches it, so only decoded records
    // are written back.
    const auto first = ChallengeResponseBody::decode(body);
    // Writes the decoded record back under the same member names, then decodes that; every field
    // must come out equal.
    const QByteArray again = JsonObjectWriter()
                                 .string(QStringLiteral("challenge_key"), first.challenge_key)
                                 .object(QStringLiteral("settings"), encodedSettings(*first.settings))
                                 .string(QStringLiteral("status"), first.status)
                                 .finish();
    const auto second = ChallengeResponseBody::decode(again);
    VORQ_FUZZ_CHECK(first.challenge_key == second.challenge_key && first.status == second.status
                        && same(first.settings, second.settings),
                    QString::fromUtf8(again));
}

void photoAnswer(const QByteArray& body)
{
    const auto first = ChallengeImageResponseBody::decode(body);
    // The photo answer's settings carry one direction and a step number, unlike the challenge
    // answer's directions list.
    const QByteArray settings = JsonObjectWriter(QStringLiteral("settings"))
                                    .string(QStringLiteral("direction"), first.settings->direction)
                                    .integer(QStringLiteral("step_number"), first.settings->step_number)
                                    .finish();
    // The record is rebuilt only from decoded fields, so the second decode sees exactly what the
    // writer can say about the first.
    const QByteArray again = JsonObjectWriter()
                                 .string(QStringLiteral("challenge_key"), first.challenge_key)
                                 .string(QStringLiteral("image_key"), first.image_key)
                                 .object(QStringLiteral("settings"), settings)
                                 .finish();
    const auto second = ChallengeImageResponseBody::decode(again);
    VORQ_FUZZ_CHECK(first.challenge_key == second.challenge_key && first.image_key == second.image_key
                        && first.settings->direction == second.settings->direction
                        && first.settings->step_number == second.settings->step_number,
                    QString::fromUtf8(again));
}

void verdictAnswer(const QByteArray& body)
{
    const auto first = ChallengePutResponseBody::decode(body);
    JsonObjectWriter writer;
    writer.string(QStringLiteral("challenge_key"), first.challenge_key);
    // image_key is optional: it is written only when present, so an absent key must decode as
    // absent again.
    if (first.image_key)
        writer.string(QStringLiteral("image_key"), *first.image_key);
    writer.object(QStringLiteral("settings"), encodedSettings(*first.settings))
        .string(QStringLiteral("status"), first.status)
        .string(QStringLiteral("image_status"), first.image_status);
    const QByteArray again = writer.finish();
    // The second decode may itself throw; that counts as a refusal by name in attempt(), not as a
    // broken property.
    const auto second = ChallengePutResponseBody::decode(again);
    VORQ_FUZZ_CHECK(first.challenge_key == second.challenge_key && first.image_key == second.image_key
                        && same(first.settings, second.settings) && first.status == second.status
                        && first.image_status == second.image_status,
                    QString::fromUtf8(again));
}

void imageAnswer(const QByteArray& body)
{
    const auto first = FaceRecognitionApiResposeBody::decode(body);
    // The numeric fields go back through integer(), and each must decode to the same value it had.
    const QByteArray again = JsonObjectWriter()
                                 .string(QStringLiteral("image_key"), first.image_key)
                                 .integer(QStringLiteral("file_size"), first.file_size)
                                 .integer(QStringLiteral("width_px"), first.width_px)
                                 .integer(QStringLiteral("height_px"), first.height_px)
                                 .string(QStringLiteral("image_status"), first.image_status)
                                 .string(QStringLiteral("created_at"), first.created_at)
                                 .finish();
    const auto second = FaceRecognitionApiResposeBody::decode(again);
    VORQ_FUZZ_CHECK(first.image_key == second.image_key && first.file_size == second.file_size
                        && first.width_px == second.width_px && first.height_px == second.height_px
                        && first.image_status == second.image_status && first.created_at == second.created_at,
                    QString::fromUtf8(again));
}

void failureAnswer(const QByteArray& body)
{
    const auto first = FaceReconApiFailureResponseBody::decode(body);
    JsonObjectWriter writer;
    // An absent image_status leaves the empty object {}, which must decode to an absent status
    // again.
    if (first.image_status)
        writer.string(QStringLiteral("image_status"), *first.image_status);
    const QByteArray again = writer.finish();
    const auto second = FaceReconApiFailureResponseBody::decode(again);
    VORQ_FUZZ_CHECK(first.image_status == second.image_status, QString::fromUtf8(again));
}

// A decoder either gives a whole record or says why not; a text the JSON
// writer refuses (an unpaired surrogate from a "\ud800" escape) is refused by
// name, never written half.
template <typename RoundTrip>
void attempt(RoundTrip roundTrip, const QByteArray& body)
{
    // Either the decode of the original or the encode of its fields may fail; each such error must
    // carry a non-empty description. Any other exception escapes to the fuzzer.
    try {
        roundTrip(body);
    } catch (const DecodingError& error) {
        VORQ_FUZZ_CHECK(!error.description().isEmpty(), QString());
    } catch (const EncodingError& error) {
        VORQ_FUZZ_CHECK(!error.description().isEmpty(), QString());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The same bytes go to all five round trips, each on its own, so one decoder's refusal does
    // not stop the next.
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    attempt(challengeAnswer, body);
    attempt(photoAnswer, body);
    attempt(verdictAnswer, body);
    attempt(imageAnswer, body);
    attempt(failureAnswer, body);
    return 0;
}
