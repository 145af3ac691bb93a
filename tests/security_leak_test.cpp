// The mobile token never leaves the library except in its requests, and no
// photo ever reaches the disk.
//
// Every test case runs in a process of its own (CTest runs each case alone)
// whose main() prepares, before Qt starts, a fresh private folder that HOME,
// TMPDIR, the XDG folders and the working folder point into, and sends the
// process's standard output and standard error (file descriptors 1 and 2,
// so stdio, Qt's messages and anything a linked library prints) into capture
// files kept outside that folder. A whole manual run and a whole liveness run
// (introduction, camera, photos, success screen), at the most verbose log
// level, then leave behind what the library wrote; the scan reads all of it.
//
// The scan looks for the token as text, percent-encoded, in Base64 (at any
// alignment, plain and URL-safe) and as UTF-16, and for pictures by their
// signatures (raw, embedded or Base64) and by file extension. Its positive
// controls: the same functions find the token and the photos in the
// requests that the local service recorded, and find planted files.
#include "support/FlowDelegate.h"
#include "support/FlowHarness.h"
#include "support/TestPhotos.h"

#include "platform/Log.h"
#include "viewControllers/CapturePictureViewController.h"
#include "viewControllers/OnboardingViewController.h"
#include "viewControllers/SuccessViewController.h"

#include <QApplication>
#include <QBuffer>
#include <QImageWriter>
#include <QUrl>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#endif

using namespace vorq;
using namespace vorq::test;
namespace fs = std::filesystem;

namespace {

// Distinctive, and with characters that percent-encoding and Base64 change.
const QString kToken = QStringLiteral("tok-SECRET+7f3a/9c");

// ------------------------------------------------------------ the sandbox

// Set up by main() before the QApplication exists; read by the tests.
struct Sandbox {
    fs::path privateFolder; // HOME, TMPDIR, XDG_*, working folder
    fs::path captureFolder; // outside privateFolder
    fs::path stdoutCapture;
    fs::path stderrCapture;
    int originalStdout = -1;
    int originalStderr = -1;
};

Sandbox& sandbox()
{
    static Sandbox instance;
    return instance;
}

[[noreturn]] void setUpFailed(const std::string& what)
{
    std::fprintf(stderr, "security test: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

fs::path makeTemporaryFolder(const fs::path& parent, const char* prefix)
{
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (!mkdtemp(pattern.data())) // mode 0700
        setUpFailed("cannot make a folder under " + parent.string());
    return fs::path(pattern);
}

fs::path makePrivateSubfolder(const char* name)
{
    const fs::path folder = sandbox().privateFolder / name;
    if (mkdir(folder.c_str(), 0700) != 0)
        setUpFailed("cannot make " + folder.string());
    return folder;
}

void redirect(int fd, const fs::path& file, int* saved)
{
    *saved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int target = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (*saved < 0 || target < 0 || dup2(target, fd) < 0)
        setUpFailed("cannot redirect descriptor " + std::to_string(fd) + " to " + file.string());
    close(target);
}

void setUpSandbox()
{
    Sandbox& box = sandbox();
    const char* tmp = std::getenv("TMPDIR");
    const fs::path systemTemp = tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
    box.privateFolder = makeTemporaryFolder(systemTemp, "vorq-security-private-");
    box.captureFolder = makeTemporaryFolder(systemTemp, "vorq-security-capture-");

    const std::pair<const char*, const char*> variables[] = {
        {"HOME", "home"},           {"TMPDIR", "tmp"},           {"XDG_CACHE_HOME", "cache"},
        {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}, {"XDG_STATE_HOME", "state"},
        {"XDG_RUNTIME_DIR", "runtime"}};
    for (const auto& [variable, name] : variables)
        setenv(variable, makePrivateSubfolder(name).c_str(), 1);
    if (chdir(makePrivateSubfolder("work").c_str()) != 0)
        setUpFailed("cannot enter the private working folder");

    // Where to look if the run dies before it can show its output.
    std::fprintf(stderr, "security test: private folder %s, output captured in %s\n",
                 box.privateFolder.c_str(), box.captureFolder.c_str());
    std::fflush(nullptr);
    box.stdoutCapture = box.captureFolder / "stdout";
    box.stderrCapture = box.captureFolder / "stderr";
    redirect(STDOUT_FILENO, box.stdoutCapture, &box.originalStdout);
    redirect(STDERR_FILENO, box.stderrCapture, &box.originalStderr);
}

QByteArray readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// Only system calls, so that it may also run from a signal handler or the
// sanitizer's death callback.
void copyTo(int fd, const char* file)
{
    const int source = open(file, O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return;
    static char buffer[65536];
    for (ssize_t got; (got = read(source, buffer, sizeof buffer)) > 0;)
        for (ssize_t done = 0; done < got;) {
            const ssize_t written = write(fd, buffer + done, size_t(got - done));
            if (written <= 0)
                break;
            done += written;
        }
    close(source);
}

// Gives the captured output back to the original descriptors, once: at the
// end, or when the run dies (a crash, an abort, a sanitizer's report), so
// that CTest always shows what the run wrote.
void giveBackOutput()
{
    static std::atomic<bool> given{false};
    if (given.exchange(true))
        return;
    const Sandbox& box = sandbox();
    dup2(box.originalStdout, STDOUT_FILENO);
    dup2(box.originalStderr, STDERR_FILENO);
    copyTo(STDOUT_FILENO, box.stdoutCapture.c_str());
    copyTo(STDERR_FILENO, box.stderrCapture.c_str());
}

void onFatalSignal(int signal)
{
    giveBackOutput();
    std::signal(signal, SIG_DFL);
    raise(signal);
}

// Handlers someone else installed (a sanitizer's) stay; they end in the
// death callback.
void giveBackOutputWhenTheRunDies()
{
    for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTERM, SIGINT}) {
        struct sigaction current = {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL
            && !(current.sa_flags & SA_SIGINFO))
            std::signal(signal, onFatalSignal);
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    __sanitizer_set_death_callback(giveBackOutput);
#endif
}

// Tidies up after giving the output back; both folders stay for a look
// when the case failed.
void tearDownSandbox(bool passed)
{
    const Sandbox& box = sandbox();
    std::fflush(nullptr);
    giveBackOutput();
    if (passed) {
        std::error_code ignored;
        fs::remove_all(box.privateFolder, ignored);
        fs::remove_all(box.captureFolder, ignored);
    } else {
        std::fprintf(stderr, "security test: kept %s and %s\n", box.privateFolder.c_str(),
                     box.captureFolder.c_str());
    }
}

// ------------------------------------------------------------ the scan

struct Needle {
    const char* form;
    QByteArray bytes;
};

QByteArray utf16(const QString& text, bool bigEndian)
{
    QByteArray bytes;
    for (QChar c : text) {
        const char high = char(c.unicode() >> 8), low = char(c.unicode() & 0xff);
        bytes.append(bigEndian ? high : low).append(bigEndian ? low : high);
    }
    return bytes;
}

// Every form in which the token could sit in text or bytes. Base64 of a
// longer text holds the token's code only where the token starts on a
// three-byte boundary, so each of the three alignments gets a needle: the
// whole groups from the first aligned byte on.
std::vector<Needle> tokenNeedles(const QString& token)
{
    const QByteArray utf8 = token.toUtf8();
    std::vector<Needle> needles = {{"as text", utf8},
                                   {"percent-encoded", QUrl::toPercentEncoding(token)},
                                   {"as UTF-16LE", utf16(token, false)},
                                   {"as UTF-16BE", utf16(token, true)}};
    const char* base64Forms[] = {"in Base64, aligned", "in Base64, shifted by 1", "in Base64, shifted by 2"};
    const char* base64UrlForms[] = {"in URL-safe Base64, aligned", "in URL-safe Base64, shifted by 1",
                                    "in URL-safe Base64, shifted by 2"};
    for (int shift = 0; shift < 3; ++shift) {
        QByteArray groups = utf8.mid(shift);
        groups.truncate(groups.size() - groups.size() % 3);
        needles.push_back({base64Forms[shift], groups.toBase64()});
        needles.push_back({base64UrlForms[shift], groups.toBase64(QByteArray::Base64UrlEncoding)});
    }
    return needles;
}

// The forms of the token found in `bytes`.
std::vector<std::string> tokenFormsIn(const QByteArray& bytes)
{
    std::vector<std::string> found;
    for (const Needle& needle : tokenNeedles(kToken))
        if (bytes.contains(needle.bytes))
            found.push_back(needle.form);
    return found;
}

quint32 littleEndian32(const QByteArray& bytes, qsizetype at)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

// The kinds of picture found in `bytes`: a picture file by its signature, or
// a JPEG or PNG stream (raw or Base64) anywhere inside other bytes.
std::vector<std::string> picturesIn(const QByteArray& bytes)
{
    std::vector<std::string> found;
    auto startsWith = [&](qsizetype at, QByteArrayView signature) {
        return bytes.size() >= at + signature.size() && bytes.mid(at, signature.size()) == signature;
    };
    if (startsWith(0, "\xFF\xD8\xFF"))
        found.push_back("JPEG file");
    if (startsWith(0, "\x89PNG\r\n\x1A\n"))
        found.push_back("PNG file");
    if (startsWith(0, "GIF87a") || startsWith(0, "GIF89a"))
        found.push_back("GIF file");
    if (startsWith(0, "BM") && bytes.size() >= 6 && littleEndian32(bytes, 2) == quint32(bytes.size()))
        found.push_back("BMP file");
    if (startsWith(0, "RIFF") && startsWith(8, "WEBP"))
        found.push_back("WebP file");
    if (startsWith(4, "ftyp"))
        found.push_back("HEIC/AVIF/MP4 file (ftyp " + bytes.mid(8, 4).toStdString() + ")");
    if (startsWith(0, QByteArrayView("II*\0", 4)) || startsWith(0, QByteArrayView("MM\0*", 4)))
        found.push_back("TIFF file");
    // Streams inside other bytes (a raw one at the very start is a file,
    // named above), and Base64 anywhere.
    const struct {
        const char* kind;
        QByteArrayView sign;
        qsizetype from;
    } embedded[] = {{"JPEG stream (JFIF)", "\xFF\xD8\xFF\xE0", 1},
                    {"JPEG stream (Exif)", "\xFF\xD8\xFF\xE1", 1},
                    {"JPEG stream (bare)", "\xFF\xD8\xFF\xDB", 1},
                    {"PNG stream", "\x89PNG\r\n\x1A\n", 1},
                    {"JPEG in Base64", "/9j/4A", 0},
                    {"JPEG in Base64", "/9j/4Q", 0},
                    {"JPEG in Base64", "/9j/2w", 0},
                    {"JPEG in URL-safe Base64", "_9j_4A", 0},
                    {"JPEG in URL-safe Base64", "_9j_4Q", 0},
                    {"JPEG in URL-safe Base64", "_9j_2w", 0},
                    {"PNG in Base64", "iVBORw0KGgo", 0}};
    for (const auto& [kind, sign, from] : embedded)
        if (bytes.indexOf(sign, from) >= 0)
            found.push_back(kind);
    return found;
}

bool hasPictureExtension(const fs::path& file)
{
    static const QStringList extensions = {"jpg", "jpeg", "jpe", "jfif", "png", "gif", "bmp", "webp",
                                           "heic", "heif", "avif", "tif", "tiff"};
    const QString extension = QString::fromStdString(file.extension().string()).mid(1);
    return extensions.contains(extension, Qt::CaseInsensitive);
}

// A path as it may be shown in test output: the token never is.
std::string shown(const QString& text)
{
    QString redacted = text;
    for (const Needle& needle : tokenNeedles(kToken))
        redacted.replace(QString::fromLatin1(needle.bytes), QStringLiteral("<token>"));
    return redacted.toStdString();
}

struct Finding {
    std::string where;
    std::string what;
};

void scanBytes(const std::string& where, const QByteArray& bytes, bool lookForPictures,
               std::vector<Finding>& findings)
{
    for (const std::string& form : tokenFormsIn(bytes))
        findings.push_back({where, "the token " + form});
    if (lookForPictures)
        for (const std::string& kind : picturesIn(bytes))
            findings.push_back({where, "a picture: " + kind});
}

// Reads every entry under `root`, hidden ones included, without following
// links. Sockets and pipes (a runtime folder may hold them) are named in the
// inventory but not opened.
std::vector<Finding> scanFolder(const fs::path& root, std::vector<std::string>* inventory = nullptr)
{
    std::vector<Finding> findings;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, error), end; it != end;
         it.increment(error)) {
        if (error)
            break;
        const fs::path path = it->path();
        const std::string where = shown(QString::fromStdString(fs::relative(path, root).string()));
        const fs::file_status status = it->symlink_status();
        if (inventory && !fs::is_directory(status))
            inventory->push_back(where);
        scanBytes(where + " (its name)", QByteArray::fromStdString(path.filename().string()), false, findings);
        if (fs::is_symlink(status)) {
            scanBytes(where + " (link target)", QByteArray::fromStdString(fs::read_symlink(path).string()),
                      false, findings);
        } else if (fs::is_regular_file(status)) {
            if (hasPictureExtension(path))
                findings.push_back({where, "a picture file name"});
            std::ifstream probe(path, std::ios::binary);
            if (!probe)
                findings.push_back({where, "unreadable, so not known to be clean"});
            scanBytes(where, readFile(path), true, findings);
        }
    }
    if (error)
        findings.push_back({root.string(), "cannot be walked: " + error.message()});
    return findings;
}

std::string describe(const std::vector<Finding>& findings)
{
    std::string text;
    for (const Finding& finding : findings)
        text += "\n  " + finding.where + ": " + finding.what;
    return text;
}

// ------------------------------------------------------------ the runs

QByteArray jpeg(const QImage& picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(picture);
    return bytes;
}

// A portrait selfie with a real face filling the oval: the photos the run
// sends are photos of a person, as they would be.
QImage selfieFrame()
{
    const MeasuredHead& head = measuredHeads().front();
    return selfie(testPhoto(QString::fromLatin1(head.fileName)), head.faceCentre, head.right - head.left, 0.7);
}

class WholeRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        flow = std::make_unique<FlowHarness>();
        const QImage frame = selfieFrame();
        ASSERT_FALSE(frame.isNull());
        flow->useCamera(ScriptedCamera::fromImages({frame}));
    }

    // Introduction on, success screen on, the most verbose level.
    void start(bool liveness)
    {
        auto configuration = std::make_shared<VorqIosFaceRecognitionConfiguration>(
            VorqIosFaceRecognitionEnvironment::Sandbox, kToken, std::nullopt, std::nullopt, std::nullopt, true,
            true, liveness, AudioConfiguration::Disable, QStringLiteral("session-security"), LogLevel::trace);
        controller = flow->controller(configuration);
        controller->setDelegate(delegate);
        flow->host->present(controller->getViewController(), false);
        ASSERT_TRUE(flow->waitForTop<OnboardingViewController>());
        ASSERT_TRUE(FlowHarness::click(*flow->top(), QStringLiteral("nextButton")));
        ASSERT_TRUE(flow->waitForTop<CapturePictureViewController>());
    }

    bool wait(const std::function<bool()>& condition, int timeoutMs = 10000)
    {
        return QTest::qWaitFor(condition, FlowHarness::scaledTimeout(timeoutMs));
    }

    // The success screen's next button hands the result to the delegate.
    void confirmSuccess()
    {
        ASSERT_TRUE(flow->waitForTop<SuccessViewController>());
        ASSERT_TRUE(FlowHarness::click(*flow->top(), QStringLiteral("nextButton")));
        ASSERT_EQ(delegate->events().size(), 1);
        EXPECT_EQ(delegate->events().first().kind, RecordingDelegate::Event::Kind::finished);
    }

    // Ends the run the way a host does (the flow dismissed, every screen
    // gone), keeps what the service and the log observer saw, then scans.
    void finishAndScan(qsizetype expectedPhotos)
    {
        requests = flow->service.requests();
        lines = flow->lines();
        controller.reset();
        flow.reset();
        std::fflush(nullptr);

        // Positive controls: the token and the photos did travel, and the
        // scan recognises both in exactly the bytes that travelled.
        ASSERT_FALSE(requests.isEmpty());
        qsizetype photos = 0;
        for (const RecordedRequest& request : requests) {
            SCOPED_TRACE(request.method.toStdString() + " " + request.target.toStdString());
            EXPECT_TRUE(request.headerValues(QStringLiteral("mobile_token")) == QStringList{kToken})
                << "the request does not carry the token as the host gave it";
            QByteArray headers;
            for (const auto& [name, value] : request.headers)
                headers += name.toUtf8() + ": " + value.toUtf8() + "\r\n";
            EXPECT_FALSE(tokenFormsIn(headers).empty());
            EXPECT_FALSE(tokenFormsIn(headers.toBase64()).empty());
            EXPECT_FALSE(tokenFormsIn(("x" + headers).toBase64()).empty());
            EXPECT_FALSE(tokenFormsIn(("xy" + headers).toBase64()).empty());
            const QString image = request.json().value(QStringLiteral("image")).toString();
            if (image.isEmpty())
                continue;
            ++photos;
            const QByteArray photo = QByteArray::fromBase64(image.toLatin1());
            EXPECT_TRUE(photo.startsWith("\xFF\xD8\xFF")) << "the photo sent is no JPEG";
            EXPECT_FALSE(QImage::fromData(photo).isNull());
            EXPECT_FALSE(picturesIn(photo).empty());
            EXPECT_FALSE(picturesIn(request.body).empty());
        }
        EXPECT_EQ(photos, expectedPhotos);

        // Every line the library wrote went through the captured
        // descriptors.
        const QByteArray out = readFile(sandbox().stdoutCapture);
        const QByteArray err = readFile(sandbox().stderrCapture);
        EXPECT_FALSE(lines.isEmpty()) << "the run wrote no line, so the scan of the output proves little";
        for (const QString& line : lines)
            EXPECT_TRUE(out.contains(line.toUtf8()) || err.contains(line.toUtf8()))
                << "a line of the library did not reach the captured output: " << shown(line);

        std::vector<Finding> findings;
        scanBytes("standard output", out, true, findings);
        scanBytes("standard error", err, true, findings);
        scanBytes("the library's log lines", lines.join(QLatin1Char('\n')).toUtf8(), true, findings);
        scanBytes("the library's log lines", utf16(lines.join(QLatin1Char('\n')), false), false, findings);
        std::vector<std::string> inventory;
        const std::vector<Finding> onDisk = scanFolder(sandbox().privateFolder, &inventory);
        findings.insert(findings.end(), onDisk.begin(), onDisk.end());
        EXPECT_TRUE(findings.empty()) << "found:" << describe(findings);

        std::string written;
        for (const std::string& entry : inventory)
            written += " " + entry;
        std::printf("private folder after the run: %zu file(s)%s; %lld log line(s)\n", inventory.size(),
                    written.c_str(), static_cast<long long>(lines.size()));
    }

    std::unique_ptr<FlowHarness> flow;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<VorqIosFaceRecognitionController> controller;
    QList<RecordedRequest> requests;
    QStringList lines;
};

} // namespace

// The first answer cannot be read (a system-log line), and the review
// screen sends the photo again.
TEST_F(WholeRun, ManualRunLeavesNoTokenAndNoPhotoBehind)
{
    flow->service.enqueueAnswer(FaceServiceRoute::Image, ScriptedAnswer::withStatus(200, "[]"));
    start(false);
    std::shared_ptr<ViewController> review = flow->shootAndSend();
    ASSERT_TRUE(review);
    ASSERT_TRUE(flow->waitForLine(QStringLiteral("JSON parsing failed: ")));
    ASSERT_TRUE(wait([&] { return FlowHarness::click(*review, QStringLiteral("nextButton")); }))
        << "the review screen cannot send again";
    review.reset(); // the run's end waits for every screen to go
    ASSERT_TRUE(flow->waitForRequests(FaceServiceRoute::Image, 2));
    confirmSuccess();
    finishAndScan(2);
}

// Photo 1's answer is a failure (a console line), photo 2's cannot be read
// (a system-log line); each is handled before the next turn, so neither
// meets the final step, and the run goes on to its verdict.
TEST_F(WholeRun, LivenessRunLeavesNoTokenAndNoPhotoBehind)
{
    flow->service.enqueueAnswer(FaceServiceRoute::ChallengeImage, ScriptedAnswer::withStatus(500, "{}"));
    flow->service.enqueueAnswer(FaceServiceRoute::ChallengeImage, ScriptedAnswer::withStatus(200, "[]"));
    const QString afterPhoto[] = {QStringLiteral("Challenge photo upload failed with status 500."),
                                  QStringLiteral("JSON parsing failed: "), QString()};
    start(true);
    auto camera = flow->topAs<CapturePictureViewController>();
    ASSERT_TRUE(flow->waitForRequests(FaceServiceRoute::Challenge, 1));
    // Three turns as the prompt asks for them, then the final photo facing
    // the camera.
    for (int turn = 0; turn < 3; ++turn) {
        flow->setPose(centredFace());
        std::optional<ChallengeStep> asked;
        ASSERT_TRUE(wait([&] {
            const std::shared_ptr<ChallengeObject> challenge = camera->currentChallenge();
            if (!challenge)
                return false;
            const ChallengeStep steps[] = {challenge->firstChallenge, challenge->secondChallenge,
                                           challenge->thirdChallenge};
            if (FlowHarness::text(*camera, QStringLiteral("OverlayLabel")) != turnInstruction(steps[turn]))
                return false;
            asked = steps[turn];
            return true;
        })) << "turn " << turn << " was never asked for";
        flow->setPose(turnedFace(*asked));
        ASSERT_TRUE(flow->waitForRequests(FaceServiceRoute::ChallengeImage, turn + 1)) << "no photo for turn " << turn;
        if (!afterPhoto[turn].isEmpty())
            ASSERT_TRUE(flow->waitForLine(afterPhoto[turn])) << "photo " << turn + 1 << "'s answer was not handled";
    }
    flow->setPose(centredFace());
    ASSERT_TRUE(flow->waitForRequests(FaceServiceRoute::ChallengeImage, 4)) << "no final photo";
    ASSERT_TRUE(flow->waitForRequests(FaceServiceRoute::ChallengeVerdict, 1));
    camera.reset();
    confirmSuccess();
    finishAndScan(4);
}

// The scan finds what it is meant to find: planted files in every form, in
// hidden and nested places, and lines the library writes in the captured
// output; once they are removed the folder scans clean again.
TEST(SecurityScan, FindsPlantedTokensAndPictures)
{
    const fs::path root = sandbox().privateFolder;
    const fs::path hidden = root / "home" / ".hidden" / "deeper";
    fs::create_directories(hidden);
    const QByteArray photo = jpeg(selfieFrame());
    ASSERT_TRUE(photo.startsWith("\xFF\xD8\xFF"));

    const struct {
        const char* name;
        fs::path file;
        QByteArray bytes;
        const char* expected; // the finding's words
    } planted[] = {
        {"token as text", root / "tmp" / "log.txt", "line: " + kToken.toUtf8() + "\n", "the token as text"},
        {"token percent-encoded", root / "cache" / "q", "a=" + QUrl::toPercentEncoding(kToken), "percent-encoded"},
        {"token as UTF-16", hidden / "w", utf16("<" + kToken + ">", false), "UTF-16LE"},
        {"token in Base64, aligned", root / "config" / "b0", ("abc" + kToken.toUtf8()).toBase64(), "aligned"},
        {"token in Base64, shifted", root / "config" / "b1", ("ab" + kToken.toUtf8() + "z").toBase64(), "shifted by 1"},
        {"token in Base64, shifted twice", root / "data" / "b2", ("a" + kToken.toUtf8()).toBase64(), "shifted by 2"},
        {"token as a file name", root / "work" / ("x" + QUrl::toPercentEncoding(kToken).toStdString()), "",
         "(its name): the token percent-encoded"},
        {"JPEG without extension", hidden / ".thumb", photo, "a picture: JPEG file"},
        {"picture extension", root / "work" / "photo.JPG", "not a picture", "a picture file name"},
        {"JPEG inside other bytes", root / "cache" / "blob", "header" + photo, "JPEG stream (JFIF)"},
        {"JPEG in Base64 in JSON", root / "tmp" / "body.json", R"({"image":")" + photo.toBase64() + "\"}",
         "JPEG in Base64"},
    };
    for (const auto& entry : planted) {
        SCOPED_TRACE(entry.name);
        std::ofstream(entry.file, std::ios::binary).write(entry.bytes.constData(), entry.bytes.size());
        const std::string found = describe(scanFolder(root));
        EXPECT_NE(found.find(entry.expected), std::string::npos) << "found:" << found;
        EXPECT_EQ(found.find("SECRET"), std::string::npos) << "the report shows the token";
        fs::remove(entry.file);
    }
    fs::remove_all(root / "home" / ".hidden");
    EXPECT_TRUE(scanFolder(root).empty()) << describe(scanFolder(root));

    // The library's two channels land in the capture files.
    Log::print(LogLevel::trace, LogLevel::error, QStringLiteral("security scan: console marker"));
    Log::system(LogLevel::trace, LogLevel::error, QStringLiteral("security scan: system-log marker"));
    EXPECT_TRUE(readFile(sandbox().stdoutCapture).contains("security scan: console marker"));
    EXPECT_TRUE(readFile(sandbox().stderrCapture).contains("security scan: system-log marker"));
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // CTest lists the cases first: that needs no sandbox.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    setUpSandbox();
    giveBackOutputWhenTheRunDies();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    tearDownSandbox(result == 0);
    return result;
}
