/*
 * Encodes and decodes the JSON bodies of the service's POST requests. Each encode feeds its fields
 * to a JsonObjectWriter in a fixed order. The Source part goes through one shared writer helper
 * and one shared reader helper, used both by the standalone Source and by the bodies that embed
 * it. Each decode parses with JsonObjectReader and rebuilds the record field by field.
 */
#include "models/RequestBodies.h"

namespace vorq {
namespace {

// path names where the Source sits, "source" inside a body or empty when it stands alone, so an
// EncodingError points at it; a null source fails before anything is written.
QByteArray encodedSource(const Source* source, const QString& path)
{
    if (!source)
        throw EncodingError(path, QStringLiteral("no Source given"));
    JsonObjectWriter writer(path);
    writer.string(QStringLiteral("platform"), source->platform)
        .string(QStringLiteral("sdk_version"), source->sdk_version);
    // An absent session_id leaves the key out rather than writing null; the reader treats a
    // missing key and null alike.
    if (source->session_id)
        writer.string(QStringLiteral("session_id"), *source->session_id);
    return writer.finish();
}

// All three members are read before construction, so a DecodingError leaves no half-built Source.
std::shared_ptr<Source> sourceFrom(const JsonObjectReader& reader)
{
    QString platform = reader.string(QStringLiteral("platform"));
    QString sdkVersion = reader.string(QStringLiteral("sdk_version"));
    std::optional<QString> sessionId = reader.optionalString(QStringLiteral("session_id"));
    // The constructor fixes platform to "ios" and wraps a plain QString as session_id, so both are
    // overwritten with what was read; this keeps the sent platform and an absent session_id.
    auto source = std::make_shared<Source>(QString(), std::move(sdkVersion));
    source->platform = std::move(platform);
    source->session_id = std::move(sessionId);
    return source;
}

} // namespace

// A Source built here always holds a session_id, even an empty string; only decoding yields an
// absent one.
Source::Source(QString session_id, QString sdk_version)
    : platform(QStringLiteral("ios"))
    , sdk_version(std::move(sdk_version))
    , session_id(std::move(session_id))
{
}

QByteArray Source::encode() const
{
    return encodedSource(this, QString());
}

std::shared_ptr<Source> Source::decode(const QByteArray& body)
{
    return sourceFrom(JsonObjectReader::parse(body));
}

QByteArray FaceRecognitionApiRequestBody::encode() const
{
    JsonObjectWriter writer;
    writer.string(QStringLiteral("image"), image);
    // At the top level pathOf gives "source", so a null source reports as invalidValue "source":
    // no Source given.
    writer.object(QStringLiteral("source"), encodedSource(source.get(), writer.pathOf(QStringLiteral("source"))));
    return writer.finish();
}

FaceRecognitionApiRequestBody FaceRecognitionApiRequestBody::decode(const QByteArray& body)
{
    const JsonObjectReader reader = JsonObjectReader::parse(body);
    FaceRecognitionApiRequestBody record;
    record.image = reader.string(QStringLiteral("image"));
    // reader.object passes its key path down, so a failure inside reports a path such as
    // "source.platform".
    record.source = sourceFrom(reader.object(QStringLiteral("source")));
    return record;
}

QByteArray ChallengeRequestBody::encode() const
{
    JsonObjectWriter writer;
    writer.object(QStringLiteral("source"), encodedSource(source.get(), writer.pathOf(QStringLiteral("source"))));
    writer.string(QStringLiteral("document_number"), document_number);
    writer.boolean(QStringLiteral("should_validate"), should_validate);
    return writer.finish();
}

ChallengeRequestBody ChallengeRequestBody::decode(const QByteArray& body)
{
    const JsonObjectReader reader = JsonObjectReader::parse(body);
    ChallengeRequestBody record;
    record.source = sourceFrom(reader.object(QStringLiteral("source")));
    record.document_number = reader.string(QStringLiteral("document_number"));
    record.should_validate = reader.boolean(QStringLiteral("should_validate"));
    return record;
}

QByteArray ChallengeImageRequestBody::encode() const
{
    // Members appear in the order they are added: image first, then step_number.
    return JsonObjectWriter()
        .string(QStringLiteral("image"), image)
        .integer(QStringLiteral("step_number"), step_number)
        .finish();
}

ChallengeImageRequestBody ChallengeImageRequestBody::decode(const QByteArray& body)
{
    const JsonObjectReader reader = JsonObjectReader::parse(body);
    ChallengeImageRequestBody record;
    record.image = reader.string(QStringLiteral("image"));
    // step_number must be a whole JSON number in the signed 64-bit range; 2 and 2.0 pass, while
    // 2.5 fails with dataCorrupted.
    record.step_number = reader.integer(QStringLiteral("step_number"));
    return record;
}

} // namespace vorq
