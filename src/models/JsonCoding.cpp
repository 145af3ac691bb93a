#include "models/JsonCoding.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>

namespace vorq {
namespace {

QString quoted(const QString& path)
{
    return QLatin1Char('"') + path + QLatin1Char('"');
}

QString joinedPath(const QString& path, const QString& key)
{
    return path.isEmpty() ? key : path + QLatin1Char('.') + key;
}

QString jsonTypeName(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("bool");
    case QJsonValue::Double:
        return QStringLiteral("number");
    case QJsonValue::String:
        return QStringLiteral("string");
    case QJsonValue::Array:
        return QStringLiteral("array");
    case QJsonValue::Object:
        return QStringLiteral("object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

[[noreturn]] void throwTypeMismatch(const QString& path, const char* expected, const QJsonValue& found)
{
    throw DecodingError(DecodingError::Kind::typeMismatch, path,
                        QStringLiteral("expected %1, found %2").arg(QLatin1String(expected), jsonTypeName(found)));
}

QString stringAt(const QString& path, const QJsonValue& value)
{
    if (value.isNull())
        throw DecodingError(DecodingError::Kind::valueNotFound, path, QStringLiteral("null"));
    if (!value.isString())
        throwTypeMismatch(path, "String", value);
    return value.toString();
}

// 2^63 as a double; every double in [-2^63, 2^63) that has no fraction is a
// qint64.
constexpr double twoToThe63 = 9223372036854775808.0;

qint64 integerAt(const QString& path, const QJsonValue& value)
{
    if (!value.isDouble())
        throwTypeMismatch(path, "Int64", value);
    // Qt keeps a number that it could read as a qint64 exactly; QJsonValue
    // itself only offers it as a double.
    const QCborValue exact = QCborValue::fromJsonValue(value);
    if (exact.isInteger())
        return exact.toInteger();
    const double number = value.toDouble();
    if (std::isfinite(number) && std::trunc(number) == number && number >= -twoToThe63 && number < twoToThe63)
        return static_cast<qint64>(number);
    throw DecodingError(DecodingError::Kind::dataCorrupted, path,
                        QStringLiteral("%1 is not a whole number within the signed 64-bit range")
                            .arg(QString::number(number, 'g', 17)));
}

// U+FEFF in UTF-8. Qt's parser drops it when it opens a string value, so it
// must never cross the wire raw.
constexpr char rawByteOrderMark[] = "\xEF\xBB\xBF";
constexpr qsizetype rawByteOrderMarkSize = 3;
constexpr char escapedByteOrderMark[] = "\\ufeff";

QByteArray encodedString(const QString& value)
{
    // QJsonDocument writes only arrays and objects: escape through a
    // one-element array and drop the brackets.
    QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Qt writes every escape in ASCII, so each of these byte runs is the raw
    // character itself.
    array.replace(rawByteOrderMark, escapedByteOrderMark);
    return array.mid(1, array.size() - 2);
}

// The same JSON text with every raw U+FEFF inside a string written as the
// escape "\ufeff", which Qt's parser keeps. A byte order mark before the
// document, or one that stands anywhere else outside a string, is left as
// it is: Qt skips the first and rejects the others, as JSON asks. So is one
// that follows a backslash, which stays an invalid escape rather than becoming
// an escaped backslash.
QByteArray withStringByteOrderMarksEscaped(const QByteArray& body)
{
    if (body.indexOf(rawByteOrderMark, 1) < 0)
        return body;
    QByteArray text;
    text.reserve(body.size() + 16);
    bool inString = false;
    bool afterBackslash = false;
    for (qsizetype at = 0; at < body.size(); ++at) {
        const char byte = body.at(at);
        if (inString && !afterBackslash && byte == rawByteOrderMark[0]
            && QByteArrayView(body).sliced(at).startsWith(rawByteOrderMark)) {
            text += escapedByteOrderMark;
            at += rawByteOrderMarkSize - 1;
            continue;
        }
        text += byte;
        // Bytes of multi-byte UTF-8 characters are all 0x80 and above, so a
        // quote or a backslash below is always the ASCII character.
        if (!inString) {
            inString = byte == '"';
        } else if (afterBackslash) {
            afterBackslash = false;
        } else if (byte == '\\') {
            afterBackslash = true;
        } else if (byte == '"') {
            inString = false;
        }
    }
    return text;
}

} // namespace

EncodingError::EncodingError(QString codingPath, QString reason)
    : m_codingPath(std::move(codingPath))
    , m_reason(std::move(reason))
    , m_what(description().toUtf8())
{
}

QString EncodingError::description() const
{
    if (m_codingPath.isEmpty())
        return QStringLiteral("invalidValue: ") + m_reason;
    return QStringLiteral("invalidValue %1: %2").arg(quoted(m_codingPath), m_reason);
}

DecodingError::DecodingError(Kind kind, QString codingPath, QString detail)
    : m_kind(kind)
    , m_codingPath(std::move(codingPath))
    , m_detail(std::move(detail))
    , m_what(description().toUtf8())
{
}

QString DecodingError::description() const
{
    QString text = toString(m_kind);
    if (!m_codingPath.isEmpty())
        text += QLatin1Char(' ') + quoted(m_codingPath);
    if (!m_detail.isEmpty())
        text += QStringLiteral(": ") + m_detail;
    return text;
}

QString toString(DecodingError::Kind kind)
{
    switch (kind) {
    case DecodingError::Kind::keyNotFound:
        return QStringLiteral("keyNotFound");
    case DecodingError::Kind::valueNotFound:
        return QStringLiteral("valueNotFound");
    case DecodingError::Kind::typeMismatch:
        return QStringLiteral("typeMismatch");
    case DecodingError::Kind::dataCorrupted:
        break;
    }
    return QStringLiteral("dataCorrupted");
}

JsonObjectReader::JsonObjectReader(QJsonObject object, QString path)
    : m_object(std::move(object))
    , m_path(std::move(path))
{
}

JsonObjectReader JsonObjectReader::parse(const QByteArray& body)
{
    const QByteArray text = withStringByteOrderMarksEscaped(body);
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error == QJsonParseError::NoError && document.isObject())
        return JsonObjectReader(document.object(), QString());
    // The escaping changes no verdict, only offsets: describe the failure in
    // terms of the body as it came.
    if (error.error != QJsonParseError::NoError && text.size() != body.size())
        document = QJsonDocument::fromJson(body, &error);

    const QString notAnObject = QStringLiteral("top level is not a JSON object");
    if (error.error == QJsonParseError::NoError)
        throw DecodingError(DecodingError::Kind::dataCorrupted, QString(), notAnObject);
    // Qt's parser refuses a lone string, number, boolean or null outright; tell
    // those apart from text that is not JSON at all.
    QJsonParseError wrappedError{};
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + body + ']', &wrappedError);
    if (wrappedError.error == QJsonParseError::NoError && wrapped.array().size() == 1)
        throw DecodingError(DecodingError::Kind::dataCorrupted, QString(), notAnObject);
    throw DecodingError(DecodingError::Kind::dataCorrupted, QString(),
                        QStringLiteral("the data is not valid JSON (%1 at offset %2)")
                            .arg(error.errorString())
                            .arg(error.offset));
}

QString JsonObjectReader::pathOf(const QString& key) const
{
    return joinedPath(m_path, key);
}

QJsonValue JsonObjectReader::required(const QString& key) const
{
    const auto found = m_object.constFind(key);
    if (found == m_object.constEnd())
        throw DecodingError(DecodingError::Kind::keyNotFound, pathOf(key), QString());
    const QJsonValue value = found.value();
    if (value.isNull())
        throw DecodingError(DecodingError::Kind::valueNotFound, pathOf(key), QStringLiteral("null"));
    return value;
}

QString JsonObjectReader::string(const QString& key) const
{
    return stringAt(pathOf(key), required(key));
}

std::optional<QString> JsonObjectReader::optionalString(const QString& key) const
{
    const QJsonValue value = m_object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return stringAt(pathOf(key), value);
}

qint64 JsonObjectReader::integer(const QString& key) const
{
    return integerAt(pathOf(key), required(key));
}

bool JsonObjectReader::boolean(const QString& key) const
{
    const QJsonValue value = required(key);
    if (!value.isBool())
        throwTypeMismatch(pathOf(key), "Bool", value);
    return value.toBool();
}

QList<QString> JsonObjectReader::stringList(const QString& key) const
{
    const QJsonValue value = required(key);
    if (!value.isArray())
        throwTypeMismatch(pathOf(key), "Array", value);
    const QJsonArray array = value.toArray();
    QList<QString> texts;
    texts.reserve(array.size());
    for (qsizetype index = 0; index < array.size(); ++index)
        texts.append(stringAt(pathOf(key) + QStringLiteral("[%1]").arg(index), array.at(index)));
    return texts;
}

JsonObjectReader JsonObjectReader::object(const QString& key) const
{
    const QJsonValue value = required(key);
    if (!value.isObject())
        throwTypeMismatch(pathOf(key), "Object", value);
    return JsonObjectReader(value.toObject(), pathOf(key));
}

JsonObjectWriter::JsonObjectWriter(QString path)
    : m_path(std::move(path))
{
}

QString JsonObjectWriter::pathOf(const QString& key) const
{
    return joinedPath(m_path, key);
}

void JsonObjectWriter::member(const QString& key, const QByteArray& encodedValue)
{
    if (!m_members.isEmpty())
        m_members += ',';
    m_members += encodedString(key);
    m_members += ':';
    m_members += encodedValue;
}

JsonObjectWriter& JsonObjectWriter::string(const QString& key, const QString& value)
{
    if (!value.isValidUtf16())
        throw EncodingError(pathOf(key), QStringLiteral("text holds an unpaired UTF-16 surrogate"));
    member(key, encodedString(value));
    return *this;
}

JsonObjectWriter& JsonObjectWriter::integer(const QString& key, qint64 value)
{
    member(key, QByteArray::number(value));
    return *this;
}

JsonObjectWriter& JsonObjectWriter::boolean(const QString& key, bool value)
{
    member(key, value ? QByteArrayLiteral("true") : QByteArrayLiteral("false"));
    return *this;
}

JsonObjectWriter& JsonObjectWriter::object(const QString& key, const QByteArray& encodedObject)
{
    member(key, encodedObject);
    return *this;
}

QByteArray JsonObjectWriter::finish() const
{
    return '{' + m_members + '}';
}

} // namespace vorq
