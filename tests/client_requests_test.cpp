// The four requests of FaceRecognitionApiConnector as the local service
// receives them: method, address, headers, bodies, photos, endpoints, and the
// two ways a request is refused before or instead of being sent.
#include "models/JsonCoding.h"
#include "support/LocalFaceService.h"
#include "support/LocalFaceServiceHelpers.h"
#include "support/LocalFaceServiceRoute.h"
#include "support/FlowHarness.h"

#include <QBuffer>
#include <QImageWriter>
#include <QJsonArray>
#include <QPainter>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace vorq;
using namespace vorq::test;

namespace {

// The path every request target starts with; both service URLs must end with it too.
const QString kBase = QStringLiteral("/face_recognition/mobile");

// A photo-like picture: gradients and shapes, large enough that its Base64
// text is far longer than any line-wrapping width.
QImage samplePhoto(QImage::Format format = QImage::Format_RGB32)
{
    // A 320 by 240 picture. Red rises from 0 to 255 across x (at x = 319, 319 * 255 / 319 = 255),
    // green does the same across y, and blue follows (x + y) % 256. An ellipse of radii 70 and 90
    // sits at the centre.
    QImage image(320, 240, format);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, QColor(x * 255 / 319, y * 255 / 239, (x + y) % 256));
    QPainter painter(&image);
    painter.setBrush(QColor(20, 160, 90));
    painter.drawEllipse(QPoint(160, 120), 70, 90);
    return image;
}

// JPEG bytes at the given quality through QImageWriter. The photo test compares sent data byte for
// byte with jpegOf(image, 100). A failed write is reported, but the bytes are still returned.
QByteArray jpegOf(const QImage& image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return bytes;
}

class ConnectorRequests : public ::testing::Test {
protected:
    // Runs one operation and waits until its closure was called.
    ClosureCall send(const std::function<void(FaceRecognitionApiConnector&, std::shared_ptr<HttpHelper>)>& operation)
    {
        return sendAndWait(operation);
    }

    RecordedRequest lastRequest() const
    {
        // An empty list is reported as a failure, and a default record is returned instead of
        // reading past the list.
        const auto all = service.requests();
        EXPECT_FALSE(all.isEmpty());
        return all.isEmpty() ? RecordedRequest{} : all.last();
    }

    using Operation = std::function<void(FaceRecognitionApiConnector&,
                                         const std::shared_ptr<VorqIosFaceRecognitionConfiguration>&,
                                         std::shared_ptr<HttpHelper>)>;
    // Name for traces, the operation, and the method and target the service must see.
    struct NamedOperation {
        const char* name;
        Operation run;
        QString method;
        QString target;
    };

    // The four requests with their expected method and target. key fills the challenge paths, and
    // sendChallengeImage always sends step 2. With the default key, the photo target is kBase +
    // "/challenge/abc/image".
    std::vector<NamedOperation> allFour(const QString& key = QStringLiteral("abc")) const
    {
        const QImage photo = samplePhoto();
        return {
            {"sendPicture",
             [photo](auto& c, auto& config, auto helper) { c.sendPicture(photo, config, helper); }, "POST",
             kBase + "/image"},
            {"generateNewChallenge", [](auto& c, auto& config, auto helper) { c.generateNewChallenge(config, helper); },
             "POST", kBase + "/challenge"},
            {"sendChallengeImage",
             [photo, key](auto& c, auto& config, auto helper) { c.sendChallengeImage(photo, config, helper, key, 2); },
             "POST", kBase + "/challenge/" + key + "/image"},
            {"verifyChallengeStatus",
             [key](auto& c, auto& config, auto helper) { c.verifyChallengeStatus(config, helper, key); }, "PUT",
             kBase + "/challenge/" + key},
        };
    }

    // Member order matters: route is built from service, which is declared first.
    LocalFaceService service;
    LocalFaceServiceRoute route{service};
};

} // namespace

TEST_F(ConnectorRequests, EachRequestHasItsMethodAddressAndExactlyTheTwoHeadersOfTheLibrary)
{
    // The empty token is checked on raw bytes below: the local service's
    // parser drops header lines with an empty value.
    const QStringList tokens = {QStringLiteral("token-123"), QStringLiteral("Bearer a.b/c+d=="),
                                QStringLiteral("tøkén with  inner spaces")};
    // Headers that Qt's HTTP layer writes on its own (see platform/http/HttpSession.h).
    const QStringList machinery = {"Host", "Content-Length", "Connection", "Accept-Encoding",
                                   "Accept-Language", "User-Agent"};
    // A plain token, one with punctuation, and one with non-ASCII text and doubled spaces; each
    // must reach the header unchanged.
    for (const QString& token : tokens) {
        auto configuration = makeConfiguration(VorqIosFaceRecognitionEnvironment::Sandbox, token);
        for (const NamedOperation& op : allFour()) {
            SCOPED_TRACE(std::string(op.name) + " token '" + token.toStdString() + "'");
            // Cleared before each request, so the single recorded request belongs to this call.
            service.clearRequests();
            const ClosureCall call = send([&](auto& c, auto helper) { op.run(c, configuration, helper); });
            EXPECT_TRUE(call.success);
            ASSERT_EQ(service.requests().size(), 1);
            const RecordedRequest request = lastRequest();
            EXPECT_EQ(request.method, op.method);
            EXPECT_EQ(request.target, op.target);
            // headerValues returns every value of a name, so equality with a one-element list also
            // proves the header was sent once.
            EXPECT_EQ(request.headerValues("Content-Type"), QStringList{"application/json"});
            EXPECT_EQ(request.headerValues("mobile_token"), QStringList{token});
            // Every other header must be one that Qt's HTTP layer adds. Those names compare
            // case-insensitively; the library's own two compare exactly.
            for (const auto& [name, value] : request.headers) {
                const bool ours = name == "Content-Type" || name == "mobile_token";
                EXPECT_TRUE(ours || machinery.contains(name, Qt::CaseInsensitive))
                    << "unexpected header " << name.toStdString();
            }
            // No session_id header; session_id appears only inside the body's source object.
            EXPECT_TRUE(request.headerValues("session_id").isEmpty());
            // The PUT of verifyChallengeStatus sends an empty JSON object as its body.
            if (op.method == "PUT")
                EXPECT_EQ(request.body, "{}");
        }
    }
}

TEST_F(ConnectorRequests, BodiesCarryTheConfigurationAsItStandsAtEachCall)
{
    // std::nullopt leaves the document number unset, yet the body must still carry it as an empty
    // string, with should_validate false and exactly three keys.
    auto configuration = makeConfiguration(VorqIosFaceRecognitionEnvironment::Sandbox, "t", std::nullopt);

    // The defaults.
    send([&](auto& c, auto helper) { c.generateNewChallenge(configuration, helper); });
    QJsonObject body = lastRequest().json();
    EXPECT_EQ(body.value("source").toObject(),
              (QJsonObject{{"platform", "ios"}, {"sdk_version", "v1.1.1"}, {"session_id", "idNotSent"}}));
    ASSERT_TRUE(body.contains("document_number"));
    EXPECT_EQ(body.value("document_number"), QJsonValue(""));
    ASSERT_TRUE(body.value("should_validate").isBool());
    EXPECT_FALSE(body.value("should_validate").toBool());
    EXPECT_EQ(body.size(), 3);

    // Changed by the host between two requests: the next ones carry the new values.
    configuration->sdk_version = QStringLiteral("v9.8.7-host");
    configuration->setDocumentNumber(QStringLiteral("123.456.789-00"));
    configuration->setValidation(true);

    send([&](auto& c, auto helper) { c.generateNewChallenge(configuration, helper); });
    body = lastRequest().json();
    EXPECT_EQ(body.value("source").toObject().value("sdk_version"), QJsonValue("v9.8.7-host"));
    EXPECT_EQ(body.value("document_number"), QJsonValue("123.456.789-00"));
    EXPECT_EQ(body.value("should_validate"), QJsonValue(true));

    send([&](auto& c, auto helper) { c.sendPicture(samplePhoto(), configuration, helper); });
    body = lastRequest().json();
    EXPECT_EQ(body.value("source").toObject(),
              (QJsonObject{{"platform", "ios"}, {"sdk_version", "v9.8.7-host"}, {"session_id", "idNotSent"}}));
    EXPECT_TRUE(body.value("image").isString());
    // sendPicture's body holds exactly source and image.
    EXPECT_EQ(body.size(), 2);

    // The photo of a challenge carries no source, and its step as a number.
    send([&](auto& c, auto helper) { c.sendChallengeImage(samplePhoto(), configuration, helper, "k", 4); });
    body = lastRequest().json();
    // QJsonObject::keys is sorted, so the list is exactly these two keys. step_number must be a
    // JSON number, which QJsonValue holds as a double.
    EXPECT_EQ(body.keys(), (QStringList{"image", "step_number"}));
    EXPECT_TRUE(body.value("step_number").isDouble());
    EXPECT_EQ(body.value("step_number").toInteger(), 4);
}

TEST_F(ConnectorRequests, TheChallengeKeyGoesIntoTheAddressUnescaped)
{
    auto configuration = makeConfiguration();
    // Characters that a URL path may hold, sub-delimiters included.
    const QStringList keys = {QStringLiteral("abc"), QStringLiteral("6f1c-44_a.b~Z"),
                              QStringLiteral("k:ey@1!$&'()*+,;=")};
    // Keys made of characters a URL path may hold must appear in the target exactly as given, and
    // the service must read back the same key.
    for (const QString& key : keys) {
        for (const NamedOperation& op : allFour(key)) {
            // Only the two requests whose path holds the key are checked; generateNewChallenge's
            // target ends at "/challenge", without the slash.
            if (op.target.indexOf("/challenge/") < 0)
                continue;
            SCOPED_TRACE(std::string(op.name) + " key " + key.toStdString());
            service.clearRequests();
            send([&](auto& c, auto helper) { op.run(c, configuration, helper); });
            const RecordedRequest request = lastRequest();
            EXPECT_EQ(request.target, op.target);
            EXPECT_EQ(request.challengeKey, key);
        }
    }
    // The photo request of a key abc with step 2.
    service.clearRequests();
    send([&](auto& c, auto helper) { c.sendChallengeImage(samplePhoto(), configuration, helper, "abc", 2); });
    EXPECT_EQ(lastRequest().target, kBase + "/challenge/abc/image");
    EXPECT_EQ(lastRequest().json().value("step_number"), QJsonValue(2));
}

TEST_F(ConnectorRequests, PhotosTravelAsOneLineBase64OfAJpegAtTheHighestQuality)
{
    auto configuration = makeConfiguration();
    const QImage photo = samplePhoto();
    // A photo that was itself JPEG data (like the compressed challenge photos)
    // is decoded and encoded again, at the highest quality.
    const QByteArray lowQualityJpeg = jpegOf(photo, 30);
    const QImage fromJpeg = QImage::fromData(lowQualityJpeg, "JPEG");
    ASSERT_FALSE(fromJpeg.isNull());
    // Alpha has no place in JPEG; the picture is still sent.
    const QImage withAlpha = samplePhoto(QImage::Format_ARGB32);

    struct Case {
        const char* name;
        QImage image;
    };
    // Three pictures, each sent once as an ordinary photo and once as a challenge photo.
    for (const Case& c : {Case{"drawn photo", photo}, Case{"photo from JPEG data", fromJpeg},
                          Case{"photo with alpha", withAlpha}}) {
        for (bool challengePhoto : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (challengePhoto ? " as challenge photo" : " as picture"));
            send([&](auto& connector, auto helper) {
                if (challengePhoto)
                    connector.sendChallengeImage(c.image, configuration, helper, "key", 1);
                else
                    connector.sendPicture(c.image, configuration, helper);
            });
            const RecordedRequest request = lastRequest();
            // Neither the body nor the Base64 text may hold a line break, even though the text
            // runs past 1000 characters.
            EXPECT_FALSE(request.body.contains('\n'));
            EXPECT_FALSE(request.body.contains('\r'));
            const QString base64 = request.json().value("image").toString();
            ASSERT_GT(base64.size(), 1000);
            EXPECT_FALSE(base64.contains('\n'));
            // AbortOnBase64DecodingErrors rejects anything outside the standard alphabet. Encoding
            // the result again must give back the same text, which rules out missing padding.
            const auto result = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            ASSERT_TRUE(result) << "not standard Base64";
            const QByteArray* decoded = &result.decoded;
            EXPECT_EQ(decoded->toBase64(), base64.toLatin1()) << "not the canonical padded form";
            ASSERT_TRUE(decoded->startsWith("\xFF\xD8")) << "not JPEG data";
            // Byte equality with jpegOf(c.image, 100) pins the quality at 100 and shows nothing
            // else was done to the picture. The decoded size must also match the original.
            EXPECT_EQ(*decoded, jpegOf(c.image, 100));
            EXPECT_NE(*decoded, lowQualityJpeg);
            EXPECT_EQ(QImage::fromData(*decoded).size(), c.image.size());
        }
    }
    // convertImageToB64 gives the same text when called directly, and no value for a null image.
    EXPECT_EQ(FaceRecognitionApiConnector().convertImageToB64(photo), QString::fromLatin1(jpegOf(photo, 100).toBase64()));
    EXPECT_FALSE(FaceRecognitionApiConnector().convertImageToB64(QImage()));
}

TEST_F(ConnectorRequests, EachEnvironmentSendsToItsOwnEndpoint)
{
    // Each URL must parse strictly as https with path kBase and no trailing slash, and the two
    // must differ.
    for (const QString& url : {FaceRecognitionApiConnector::sandboxUrl, FaceRecognitionApiConnector::productionUrl}) {
        const QUrl parsed(url, QUrl::StrictMode);
        EXPECT_EQ(parsed.scheme(), "https");
        EXPECT_EQ(parsed.path(), kBase);
        EXPECT_FALSE(url.endsWith('/'));
    }
    EXPECT_NE(FaceRecognitionApiConnector::sandboxUrl, FaceRecognitionApiConnector::productionUrl);

    // Sandbox goes to the local plain server, production to the TLS one, so
    // the server that receives a request tells which endpoint was asked for.
    HttpSession::shared().setInterceptor(FaceRecognitionApiConnector::sandboxUrl, service.httpBaseUrl());
    HttpSession::shared().setInterceptor(FaceRecognitionApiConnector::productionUrl, service.httpsBaseUrl());
    struct Case {
        VorqIosFaceRecognitionEnvironment environment;
        bool secure;
    };
    // Each environment's four requests must reach its own server, as shown by the secure flag,
    // with the same target path.
    for (const Case& c : {Case{VorqIosFaceRecognitionEnvironment::Sandbox, false},
                          Case{VorqIosFaceRecognitionEnvironment::Production, true}}) {
        auto configuration = makeConfiguration(c.environment);
        for (const NamedOperation& op : allFour()) {
            SCOPED_TRACE(std::string(op.name) + (c.secure ? " production" : " sandbox"));
            service.clearRequests();
            send([&](auto& connector, auto helper) { op.run(connector, configuration, helper); });
            EXPECT_EQ(lastRequest().secure, c.secure);
            EXPECT_EQ(lastRequest().target, op.target);
        }
    }
}

TEST_F(ConnectorRequests, AnAddressThatIsNotAValidUrlReachesOnErrorWithoutStatusOrBody)
{
    auto configuration = makeConfiguration();
    // Keys that cannot stand unescaped in a URL path: a space, braces, a pipe, a percent sign not
    // followed by hex digits, a quote, non-ASCII text and a tab.
    const QStringList keys = {QStringLiteral("bad key"), QStringLiteral("a{b}"), QStringLiteral("a|b"),
                              QStringLiteral("100%zz"), QStringLiteral("a\"b"), QStringLiteral("chavé"),
                              QStringLiteral("tab\tkey")};
    for (const QString& key : keys) {
        for (const NamedOperation& op : allFour(key)) {
            if (op.target.indexOf("/challenge/") < 0)
                continue;
            SCOPED_TRACE(std::string(op.name) + " key '" + key.toStdString() + "'");
            // Each such request must reach its closure as a failure with no body or status, on the
            // session queue, and the service must receive nothing.
            const ClosureCall call = send([&](auto& c, auto helper) { op.run(c, configuration, helper); });
            EXPECT_FALSE(call.success);
            EXPECT_FALSE(call.body);
            EXPECT_FALSE(call.status);
            EXPECT_TRUE(call.onSessionQueue);
        }
    }
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(ConnectorRequests, ABodyThatCannotBeEncodedThrowsBeforeAnythingIsSent)
{
    auto configuration = makeConfiguration();
    HelperRecorder recorder;
    FaceRecognitionApiConnector connector;

    // Text that JSON cannot carry unchanged: a lone surrogate.
    configuration->setDocumentNumber(QString(QChar(0xD800)));
    EXPECT_THROW(connector.generateNewChallenge(configuration, recorder.helper()), EncodingError);
    // Each bad value is undone before the next check, so every throw has exactly one cause: the
    // document number, then sdk_version, then the null images.
    configuration->setDocumentNumber(QString());
    configuration->sdk_version = QString(QChar(0xDC00));
    EXPECT_THROW(connector.sendPicture(samplePhoto(), configuration, recorder.helper()), EncodingError);
    configuration->sdk_version = QStringLiteral("v1.1.1");
    // A picture without any JPEG form.
    EXPECT_THROW(connector.sendPicture(QImage(), configuration, recorder.helper()), EncodingError);
    EXPECT_THROW(connector.sendChallengeImage(QImage(), configuration, recorder.helper(), "k", 1), EncodingError);
    // Missing arguments.
    EXPECT_THROW(connector.verifyChallengeStatus(nullptr, recorder.helper(), "k"), ServiceClientError);
    EXPECT_THROW(connector.generateNewChallenge(configuration, nullptr), ServiceClientError);

    // A later request completes; none of the refused ones ever reached the
    // service or a closure.
    const ClosureCall call = send([&](auto& c, auto helper) { c.generateNewChallenge(configuration, helper); });
    // The service saw only this later request, and the recorder whose helper the refused calls
    // were given was never called.
    EXPECT_TRUE(call.success);
    EXPECT_EQ(service.requests().size(), 1);
    EXPECT_EQ(recorder.calls(), 0u);
}

TEST_F(ConnectorRequests, AnEmptyTokenIsStillSentAsAnEmptyMobileTokenHeader)
{
    // A minimal server that keeps the raw request head, because the local
    // service's parser drops header lines with an empty value.
    QTcpServer raw;
    // Port 0 lets the system pick a free port, read back with serverPort() for the interceptor.
    ASSERT_TRUE(raw.listen(QHostAddress::LocalHost, 0));
    QList<QByteArray> heads;
    QObject::connect(&raw, &QTcpServer::newConnection, [&] {
        // Each connection gets its own buffer, shared with the readyRead lambda so it outlives
        // this loop.
        while (QTcpSocket* socket = raw.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&heads, socket, buffer] {
                *buffer += socket->readAll();
                // Reading waits until the blank line ends the head and the body given by
                // Content-Length is in. A head ending at offset 200 with length 2 needs 200 + 4 +
                // 2 = 206 bytes.
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                qsizetype length = 0;
                for (const QByteArray& line : buffer->left(end).split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                if (buffer->size() < end + 4 + length)
                    return;
                // The head is kept up to and including the CRLF of its last line. A fixed 200
                // reply with body {} follows, and the connection is closed.
                heads.append(buffer->left(end + 2));
                buffer->clear();
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                              "Connection: close\r\n\r\n{}");
                socket->disconnectFromHost();
            });
        }
    });
    HttpSession::shared().setInterceptor(
        FaceRecognitionApiConnector::sandboxUrl,
        QStringLiteral("http://127.0.0.1:%1/face_recognition/mobile").arg(raw.serverPort()));

    // An empty token, which the local service's parser would drop.
    auto configuration = makeConfiguration(VorqIosFaceRecognitionEnvironment::Sandbox, QString());
    for (const NamedOperation& op : allFour()) {
        SCOPED_TRACE(op.name);
        heads.clear();
        // A fresh recorder and connector for each request; qWaitFor keeps the event loop running
        // so the raw server can answer.
        HelperRecorder recorder;
        FaceRecognitionApiConnector connector;
        op.run(connector, configuration, recorder.helper());
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.calls() > 0; }, FlowHarness::scaledTimeout(20000)));
        EXPECT_TRUE(recorder.wait(0)->success);
        ASSERT_EQ(heads.size(), 1);
        QStringList tokenLines, typeLines;
        for (const QByteArray& line : heads.first().split('\n')) {
            // Each line loses its trailing CR before it is compared.
            const QString text = QString::fromUtf8(line).chopped(line.endsWith('\r') ? 1 : 0);
            if (text.startsWith("mobile_token:", Qt::CaseInsensitive))
                tokenLines.append(text);
            if (text.startsWith("Content-Type:", Qt::CaseInsensitive))
                typeLines.append(text);
        }
        // Exactly one mobile_token line, with an empty value, and exactly one Content-Type line.
        EXPECT_EQ(tokenLines, QStringList{"mobile_token: "});
        EXPECT_EQ(typeLines, QStringList{"Content-Type: application/json"});
        // The request line must start with the method, the unchanged target and HTTP/1.1.
        EXPECT_TRUE(heads.first().startsWith((op.method + " " + op.target + " HTTP/1.1\r\n").toLatin1()));
    }
}
