/*
 * Tests how the request bodies and their shared Source are written to and read from JSON. Helpers
 * give a default Source, a large base64 JPEG and a check that text parses with QJsonDocument. The
 * tests pin the exact compact bytes in member order, the omission of an absent session_id,
 * escaping that survives both Qt's parser and the project's own decode, EncodingError paths for
 * bodies that cannot be written, and the exact DecodingError descriptions the decoders give.
 */
#include "models/RequestBodies.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace vorq;

namespace {

std::shared_ptr<Source> defaultSource()
{
    // The first argument becomes session_id and the second sdk_version; platform comes out as
    // "ios" without being passed, as the expected JSON below shows.
    return std::make_shared<Source>(QStringLiteral("idNotSent"), QStringLiteral("v1.1.1"));
}

// Base64 of a real JPEG photo, long enough that a line-wrapping encoder
// would break it.
QString jpegBase64()
{
    // Every pixel gets a different colour mix, so the compressed photo stays large; the test that
    // uses it requires more than 1000 base64 characters.
    QImage image(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(100);
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    // toBase64 without options adds no line breaks, so any newline found in a body must come from
    // the encoder.
    return QString::fromLatin1(jpeg.toBase64());
}

QJsonObject parsed(const QByteArray& json)
{
    // A parse error is recorded as a test failure, yet the empty object of the failed document is
    // still returned, so later checks fail instead of crashing.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    return document.object();
}

} // namespace

TEST(RequestBodies, membersAreWrittenCompactlyInFieldOrder)
{
    struct Case {
        const char* name;
        QByteArray encoded;
        const char* expected;
    };
    // Expected strings fix the key order and the lack of whitespace byte for byte;
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so that case fails if step_number
    // passes through a double.
    const Case cases[] = {
        {"challenge request with defaults",
         ChallengeRequestBody{defaultSource(), QString(), false}.encode(),
         R"({"source":{"platform":"ios","sdk_version":"v1.1.1","session_id":"idNotSent"},)"
         R"("document_number":"","should_validate":false})"},
        {"challenge request with validation",
         ChallengeRequestBody{std::make_shared<Source>(QStringLiteral("s"), QStringLiteral("host-1")),
                              QStringLiteral("123"), true}
             .encode(),
         R"({"source":{"platform":"ios","sdk_version":"host-1","session_id":"s"},)"
         R"("document_number":"123","should_validate":true})"},
        {"picture request",
         FaceRecognitionApiRequestBody{QStringLiteral("ab+/cd=="), defaultSource()}.encode(),
         R"({"image":"ab+/cd==","source":{"platform":"ios","sdk_version":"v1.1.1","session_id":"idNotSent"}})"},
        {"challenge photo", ChallengeImageRequestBody{QStringLiteral("QUJD"), 2}.encode(),
         R"({"image":"QUJD","step_number":2})"},
        {"challenge photo, large step", ChallengeImageRequestBody{QString(), 9007199254740993}.encode(),
         R"({"image":"","step_number":9007199254740993})"},
        {"source", defaultSource()->encode(), R"({"platform":"ios","sdk_version":"v1.1.1","session_id":"idNotSent"})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.encoded, QByteArray(c.expected)) << c.name;
}

TEST(RequestBodies, absentSessionIdentifierIsLeftOutNeverNull)
{
    auto source = defaultSource();
    // Clearing session_id must drop the key entirely, both from Source alone and from a body that
    // nests it.
    source->session_id.reset();
    EXPECT_EQ(source->encode(), QByteArray(R"({"platform":"ios","sdk_version":"v1.1.1"})"));
    const QByteArray body = ChallengeRequestBody{source, QString(), false}.encode();
    EXPECT_FALSE(body.contains("session_id")) << body.toStdString();
    EXPECT_FALSE(body.contains("null")) << body.toStdString();
}

TEST(RequestBodies, photoTextStaysOnOneLineAndStepIsANumber)
{
    const QString image = jpegBase64();
    ASSERT_GT(image.size(), 1000);
    for (const QByteArray& body : {ChallengeImageRequestBody{image, 4}.encode(),
                                   FaceRecognitionApiRequestBody{image, defaultSource()}.encode()}) {
        EXPECT_FALSE(body.contains('\n'));
        EXPECT_FALSE(body.contains('\r'));
        EXPECT_EQ(parsed(body).value(QStringLiteral("image")).toString(), image);
    }
    const QJsonValue step = parsed(ChallengeImageRequestBody{image, 4}.encode()).value(QStringLiteral("step_number"));
    // QJsonValue reports every JSON number as a double; together with toInteger this checks that
    // the step is written as a number and not as text.
    EXPECT_TRUE(step.isDouble());
    EXPECT_EQ(step.toInteger(), 4);
}

TEST(RequestBodies, textIsEscapedAndRoundTrips)
{
    // Covers a quote, a backslash, a newline, a tab, a control character, non-ASCII letters, an
    // emoji sequence built from surrogate pairs and "</", each of which must come back unchanged.
    const QString awkward = QString::fromUtf8("quote\" backslash\\ line\nbreak tab\t ctrl\x01 ção \U0001F468\u200D\U0001F469 </");
    auto source = std::make_shared<Source>(awkward, awkward);
    const QByteArray body = ChallengeRequestBody{source, awkward, true}.encode();
    EXPECT_FALSE(body.contains('\n'));
    const QJsonObject object = parsed(body);
    EXPECT_EQ(object.value(QStringLiteral("document_number")).toString(), awkward);
    EXPECT_EQ(object.value(QStringLiteral("source")).toObject().value(QStringLiteral("session_id")).toString(), awkward);

    // Reads the body back with the project's own decoder; platform returns as "ios" though the
    // Source was built without one.
    const ChallengeRequestBody decoded = ChallengeRequestBody::decode(body);
    ASSERT_TRUE(decoded.source);
    EXPECT_EQ(decoded.source->platform, QStringLiteral("ios"));
    EXPECT_EQ(decoded.source->sdk_version, awkward);
    EXPECT_EQ(decoded.source->session_id, awkward);
    EXPECT_EQ(decoded.document_number, awkward);
    EXPECT_TRUE(decoded.should_validate);
}

TEST(RequestBodies, aByteOrderMarkInTextIsEscapedAndRoundTrips)
{
    // Qt's parser drops a raw U+FEFF that opens a string; written escaped it
    // reaches any reader, ours included, unchanged.
    const QString feff(QChar(0xFEFF));
    struct Case {
        const char* name;
        QString text;
    };
    const Case cases[] = {
        {"the whole text", feff},
        {"opening the text", feff + "id-1"},
        {"twice, then a non-ASCII letter", feff + feff + QChar(0xE7)},
        {"inside and at the end", "a" + feff + "b" + feff},
    };
    for (const Case& c : cases) {
        auto source = std::make_shared<Source>(c.text, QStringLiteral("v1.1.1"));
        const QByteArray body = ChallengeRequestBody{source, c.text, false}.encode();
        EXPECT_FALSE(body.contains("\xEF\xBB\xBF")) << c.name << ": " << body.toStdString();
        EXPECT_TRUE(body.contains(R"(\ufeff)")) << c.name << ": " << body.toStdString();
        EXPECT_EQ(parsed(body).value(QStringLiteral("document_number")).toString(), c.text) << c.name;

        const ChallengeRequestBody decoded = ChallengeRequestBody::decode(body);
        EXPECT_EQ(decoded.document_number, c.text) << c.name;
        ASSERT_TRUE(decoded.source);
        EXPECT_EQ(decoded.source->session_id, c.text) << c.name;
    }
}

TEST(RequestBodies, bodyThatCannotBeWrittenThrows)
{
    struct Case {
        const char* name;
        std::function<QByteArray()> encode;
        const char* path;
    };
    auto brokenSource = defaultSource();
    // 0xD800 is a high surrogate with no low surrogate after it, so the text has no UTF-8 form.
    brokenSource->session_id = QStringLiteral("id") + QChar(0xD800); // unpaired surrogate
    // codingPath names the failing member with dots for nesting: "source" for a null Source
    // pointer, "source.session_id" for a member inside it.
    const Case cases[] = {
        {"challenge request without source", [] { return ChallengeRequestBody{nullptr, QString(), false}.encode(); },
         "source"},
        {"picture request without source",
         [] { return FaceRecognitionApiRequestBody{QStringLiteral("x"), nullptr}.encode(); }, "source"},
        {"unpaired surrogate in the session identifier",
         [&] { return ChallengeRequestBody{brokenSource, QString(), false}.encode(); }, "source.session_id"},
        {"unpaired surrogate in the image",
         [] { return ChallengeImageRequestBody{QString(QChar(0xDC00)), 1}.encode(); }, "image"},
    };
    for (const Case& c : cases) {
        try {
            c.encode();
            ADD_FAILURE() << c.name << ": no EncodingError";
        } catch (const EncodingError& error) {
            EXPECT_EQ(error.codingPath(), QLatin1String(c.path)) << c.name;
            // The description must also carry that path in double quotes.
            EXPECT_TRUE(error.description().contains(QLatin1Char('"') + QLatin1String(c.path) + QLatin1Char('"')))
                << error.what();
        }
    }
}

TEST(RequestBodies, decodersFollowTheStrictRules)
{
    // Missing session_id is allowed; every other member is required.
    const auto source = Source::decode(R"({"platform":"ios","sdk_version":"v1"})");
    // Only session_id may be missing; a null session_id inside a nested source is also accepted,
    // as the next check shows.
    EXPECT_FALSE(source->session_id.has_value());
    EXPECT_EQ(ChallengeImageRequestBody::decode(R"({"image":"QQ==","step_number":3})").step_number, 3);
    EXPECT_EQ(FaceRecognitionApiRequestBody::decode(
                  R"({"image":"QQ==","source":{"platform":"p","sdk_version":"v","session_id":null}})")
                  .source->platform,
              QStringLiteral("p"));

    struct Case {
        const char* name;
        std::function<void()> decode;
        const char* description;
    };
    // Each description is the error kind, the quoted dotted path, then any detail; 1.5 is refused
    // rather than cut to 1, and the null image is reported although the empty source is also
    // incomplete.
    const Case cases[] = {
        {"source without platform", [] { Source::decode(R"({"sdk_version":"v"})"); }, R"(keyNotFound "platform")"},
        {"nested source without sdk_version",
         [] { ChallengeRequestBody::decode(R"({"source":{"platform":"ios"},"document_number":"","should_validate":true})"); },
         R"(keyNotFound "source.sdk_version")"},
        {"should_validate as text",
         [] {
             ChallengeRequestBody::decode(
                 R"({"source":{"platform":"ios","sdk_version":"v"},"document_number":"","should_validate":"true"})");
         },
         R"(typeMismatch "should_validate": expected Bool, found string)"},
        {"step_number with a fraction", [] { ChallengeImageRequestBody::decode(R"({"image":"","step_number":1.5})"); },
         R"(dataCorrupted "step_number": 1.5 is not a whole number within the signed 64-bit range)"},
        {"image null", [] { FaceRecognitionApiRequestBody::decode(R"({"image":null,"source":{}})"); },
         R"(valueNotFound "image": null)"},
    };
    for (const Case& c : cases) {
        try {
            c.decode();
            ADD_FAILURE() << c.name << ": no DecodingError";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.description(), QLatin1String(c.description)) << c.name;
        }
    }
}
