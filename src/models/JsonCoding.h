#pragma once
// Strict JSON reading and member-ordered JSON writing for the service's wire
// records, and the two errors they throw.
//
// Reading rules (JsonObjectReader):
// - the body must be valid JSON whose top level is an object;
// - every string is taken exactly as sent; a U+FEFF that opens a string
//   stays there (Qt's parser alone would drop it), while a byte order mark
//   before the whole body is skipped;
// - keys match only when equal to the field name, letter case included; keys
//   that a record does not name are ignored;
// - a required field fails when its key is missing, its value is null, or its
//   value has another JSON type; an optional field is absent when its key is
//   missing or its value is null;
// - an integer is a JSON number whose value is a whole number within the
//   signed 64-bit range. Numbers written as plain integers are exact from
//   -9223372036854775808 to 9223372036854775807 (9223372036854775808 and
//   beyond fail). Numbers written with a fraction or an exponent are judged by
//   their nearest double, so 1.0 and 1e3 are whole, 1.5 and 1e300 are not,
//   and a fraction finer than a double can hold goes unseen. Qt's parser also
//   rounds plain integers between -9223372036854776832 and
//   -9223372036854775809 to -9223372036854775808 before we see them, so those
//   pass as -9223372036854775808: the parsed value cannot tell them apart.
//
// Writing (JsonObjectWriter): one compact object, members in the order they
// are added; strings escaped as JSON requires, so no raw line break ever
// appears inside a string, and U+FEFF written as \ufeff so that no reader
// can mistake it for a byte order mark; integers written exactly.
//
// Thread safety: readers and writers are plain values used by one thread at a
// time; nothing here touches shared state.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <exception>
#include <optional>

namespace vorq {

// A record that cannot be turned into JSON. The request is not sent.
class EncodingError : public std::exception {
public:
    EncodingError(QString codingPath, QString reason);

    // Dotted key path of the member that failed, e.g. "source.session_id".
    QString codingPath() const { return m_codingPath; }
    // e.g. invalidValue "source": no Source given
    QString description() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_codingPath;
    QString m_reason;
    QByteArray m_what;
};

// An answer that cannot be decoded into the record asked for. There is never
// a partial record.
class DecodingError : public std::exception {
public:
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

    DecodingError(Kind kind, QString codingPath, QString detail);

    Kind kind() const { return m_kind; }
    // Key path of the failing value, e.g. "settings.directions[1]"; empty for
    // the top level.
    QString codingPath() const { return m_codingPath; }
    // Names the key path and why, e.g.
    //   keyNotFound "status"
    //   valueNotFound "challenge_key": null
    //   typeMismatch "settings.directions[1]": expected String, found number
    //   dataCorrupted "file_size": 1.5 is not a whole number within the signed 64-bit range
    //   dataCorrupted: top level is not a JSON object
    QString description() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QString m_codingPath;
    QString m_detail;
    QByteArray m_what;
};

QString toString(DecodingError::Kind kind);

class JsonObjectReader {
public:
    // The top-level object of `body`; throws DecodingError (dataCorrupted) for
    // anything else.
    static JsonObjectReader parse(const QByteArray& body);

    QString string(const QString& key) const;
    std::optional<QString> optionalString(const QString& key) const;
    qint64 integer(const QString& key) const;
    bool boolean(const QString& key) const;
    QList<QString> stringList(const QString& key) const;
    JsonObjectReader object(const QString& key) const;

private:
    JsonObjectReader(QJsonObject object, QString path);

    QString pathOf(const QString& key) const;
    QJsonValue required(const QString& key) const;

    QJsonObject m_object;
    QString m_path;
};

class JsonObjectWriter {
public:
    // `path` names this object inside its record, for error texts.
    explicit JsonObjectWriter(QString path = {});

    // Throws EncodingError for text that is not valid UTF-16 (an unpaired
    // surrogate), which JSON cannot carry unchanged.
    JsonObjectWriter& string(const QString& key, const QString& value);
    JsonObjectWriter& integer(const QString& key, qint64 value);
    JsonObjectWriter& boolean(const QString& key, bool value);
    // `encodedObject` is a JSON object written by another JsonObjectWriter.
    JsonObjectWriter& object(const QString& key, const QByteArray& encodedObject);

    QString pathOf(const QString& key) const;
    QByteArray finish() const;

private:
    void member(const QString& key, const QByteArray& encodedValue);

    QString m_path;
    QByteArray m_members;
};

} // namespace vorq
