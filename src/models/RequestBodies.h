#pragma once
// The JSON bodies of the service's POST requests.
//
// encode() writes one compact JSON object with the members in field order;
// an absent session_id is left out, never written as null. It throws
// EncodingError (models/JsonCoding.h) for a body that cannot be written, such
// as one without its Source; the caller then sends nothing.
//
// decode() reads the same members by the strict rules of models/JsonCoding.h;
// every member is required except session_id. It throws DecodingError.
//
// Thread safety: plain data; build, encode and drop a body on one thread.

#include "models/JsonCoding.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

namespace vorq {

// Who sends the request: platform, library version and the host's session.
// Shared: a body holds it by reference.
class Source {
public:
    // platform is "ios".
    Source(QString session_id, QString sdk_version);

    QString platform;
    QString sdk_version;
    std::optional<QString> session_id;

    QByteArray encode() const;
    static std::shared_ptr<Source> decode(const QByteArray& body);
};

// POST "/image": the single photo of manual mode.
struct FaceRecognitionApiRequestBody {
    QString image; // Base64 of the JPEG data
    std::shared_ptr<Source> source;

    QByteArray encode() const;
    static FaceRecognitionApiRequestBody decode(const QByteArray& body);
};

// POST "/challenge": a new head-turn challenge.
struct ChallengeRequestBody {
    std::shared_ptr<Source> source;
    QString document_number;
    bool should_validate = false;

    QByteArray encode() const;
    static ChallengeRequestBody decode(const QByteArray& body);
};

// POST "/challenge/<key>/image": one photo of a challenge, step 1 to 4.
struct ChallengeImageRequestBody {
    QString image; // Base64 of the JPEG data
    qint64 step_number = 0;

    QByteArray encode() const;
    static ChallengeImageRequestBody decode(const QByteArray& body);
};

} // namespace vorq
