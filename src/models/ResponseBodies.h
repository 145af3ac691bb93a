#pragma once
// The service's JSON answers as the library reads them.
//
// Each record's decode() reads the whole answer by the strict rules of
// models/JsonCoding.h and either returns the complete record or throws
// DecodingError; there is never a partial record. Every field is required
// except ChallengePutResponseBody::image_key and
// FaceReconApiFailureResponseBody::image_status. Nothing here prints: the
// readers log "JSON parsing failed: " + DecodingError::description().
//
// Thread safety: decode() touches no shared state and may run on any thread;
// a decoded record is never changed and may be handed to another thread.

#include "models/JsonCoding.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace vorq {

// Shared: nested in ChallengeResponseBody and ChallengePutResponseBody.
class Settings {
public:
    Settings(QList<QString> directions, QString challenge_type);

    QList<QString> directions; // as received, any number of entries
    QString challenge_type;
};

// Shared: nested in ChallengeImageResponseBody.
class SettingsImage {
public:
    SettingsImage(QString direction, qint64 step_number);

    QString direction;
    qint64 step_number;
};

// POST "/challenge", status 200.
struct ChallengeResponseBody {
    QString challenge_key;
    std::shared_ptr<Settings> settings;
    QString status;

    static ChallengeResponseBody decode(const QByteArray& body);
};

// POST "/challenge/<key>/image", status 200.
struct ChallengeImageResponseBody {
    QString challenge_key;
    QString image_key;
    std::shared_ptr<SettingsImage> settings;

    static ChallengeImageResponseBody decode(const QByteArray& body);
};

// PUT "/challenge/<key>", status 200: the verdict.
struct ChallengePutResponseBody {
    QString challenge_key;
    std::optional<QString> image_key;
    std::shared_ptr<Settings> settings;
    QString status;
    QString image_status;

    static ChallengePutResponseBody decode(const QByteArray& body);
};

// POST "/image", status 200.
struct FaceRecognitionApiResposeBody {
    QString image_key;
    qint64 file_size = 0;
    qint64 width_px = 0;
    qint64 height_px = 0;
    QString image_status;
    QString created_at;

    static FaceRecognitionApiResposeBody decode(const QByteArray& body);
};

// The body of an answer with any status other than 200.
struct FaceReconApiFailureResponseBody {
    std::optional<QString> image_status;

    static FaceReconApiFailureResponseBody decode(const QByteArray& body);
};

} // namespace vorq
