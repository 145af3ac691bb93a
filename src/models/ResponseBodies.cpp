/*
 * Turns the service's JSON answer bodies into decoded records. Each decode() parses the body into
 * a JsonObjectReader, fills a default-made record field by field, and passes the nested "settings"
 * object to a helper that builds a shared Settings or SettingsImage. The helpers read every field
 * into locals first, so the settings object is only made after all of its reads have returned.
 */
#include "models/ResponseBodies.h"

// Fields are read in declaration order, so the first failing field is the one
// reported.

namespace vorq {
namespace {

// Used by both ChallengeResponseBody and ChallengePutResponseBody. The reader passed in is the
// nested "settings" object, not the top-level body.
std::shared_ptr<Settings> settingsFrom(const JsonObjectReader& reader)
{
    QList<QString> directions = reader.stringList(QStringLiteral("directions"));
    QString challengeType = reader.string(QStringLiteral("challenge_type"));
    return std::make_shared<Settings>(std::move(directions), std::move(challengeType));
}

std::shared_ptr<SettingsImage> settingsImageFrom(const JsonObjectReader& reader)
{
    QString direction = reader.string(QStringLiteral("direction"));
    // The step number is kept at the full qint64 width that the reader returns.
    const qint64 stepNumber = reader.integer(QStringLiteral("step_number"));
    return std::make_shared<SettingsImage>(std::move(direction), stepNumber);
}

} // namespace

Settings::Settings(QList<QString> directions, QString challenge_type)
    : directions(std::move(directions))
    , challenge_type(std::move(challenge_type))
{
}

SettingsImage::SettingsImage(QString direction, qint64 step_number)
    : direction(std::move(direction))
    , step_number(step_number)
{
}

ChallengeResponseBody ChallengeResponseBody::decode(const QByteArray& body)
{
    const JsonObjectReader reader = JsonObjectReader::parse(body);
    ChallengeResponseBody record;
    record.challenge_key = reader.string(QStringLiteral("challenge_key"));
    // Settings is read between challenge_key and status, so a bad settings object is reported
    // before a missing status.
    record.settings = settingsFrom(reader.object(QStringLiteral("settings")));
    record.status = reader.string(QStringLiteral("status"));
    return record;
}

ChallengeImageResponseBody ChallengeImageResponseBody::decode(const QByteArray& body)
{
    const JsonObjectReader reader = JsonObjectReader::parse(body);
    ChallengeImageResponseBody record;
    record.challenge_key = reader.string(QStringLiteral("challenge_key"));
    record.image_key = reader.string(QStringLiteral("image_key"));
    record.settings = settingsImageFrom(reader.object(QStringLiteral("settings")));
    return record;
}

ChallengePutResponseBody ChallengePutResponseBody::decode(const QByteArray& body)
{
    const JsonObjectReader reader = JsonObjectReader::parse(body);
    ChallengePutResponseBody record;
    record.challenge_key = reader.string(QStringLiteral("challenge_key"));
    // image_key is the one field of the verdict read through optionalString into a std::optional;
    // the other four fields are read as required.
    record.image_key = reader.optionalString(QStringLiteral("image_key"));
    record.settings = settingsFrom(reader.object(QStringLiteral("settings")));
    record.status = reader.string(QStringLiteral("status"));
    record.image_status = reader.string(QStringLiteral("image_status"));
    return record;
}

FaceRecognitionApiResposeBody FaceRecognitionApiResposeBody::decode(const QByteArray& body)
{
    const JsonObjectReader reader = JsonObjectReader::parse(body);
    FaceRecognitionApiResposeBody record;
    record.image_key = reader.string(QStringLiteral("image_key"));
    record.file_size = reader.integer(QStringLiteral("file_size"));
    record.width_px = reader.integer(QStringLiteral("width_px"));
    record.height_px = reader.integer(QStringLiteral("height_px"));
    record.image_status = reader.string(QStringLiteral("image_status"));
    record.created_at = reader.string(QStringLiteral("created_at"));
    return record;
}

FaceReconApiFailureResponseBody FaceReconApiFailureResponseBody::decode(const QByteArray& body)
{
    const JsonObjectReader reader = JsonObjectReader::parse(body);
    FaceReconApiFailureResponseBody record;
    // A failure body has only this one optional field, so an error answer that lacks image_status
    // still yields a record.
    record.image_status = reader.optionalString(QStringLiteral("image_status"));
    return record;
}

} // namespace vorq
