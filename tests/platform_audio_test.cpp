// The prompt player: what it accepts, how the prompts decode, how it plays
// on a real sound server of the test's own, without one, and with one that
// hangs at each point of the conversation, and that making and playing
// prompts on the main queue never hangs the frame queue that waits on it.
//
// Each test says which server it has: test_main points the process at a
// socket where none runs; the tests here that want one start a daemon of
// their own (PulseDaemon), a socket that never answers (SilentAudioServer)
// or a real daemon behind a proxy that freezes (FreezingSoundProxy).
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/audio/SoundDecoder.h"
#include "platform/dispatch/DispatchQueue.h"
#include "support/FlowHarness.h"
#include "support/FreezingSoundProxy.h"
#include "support/PulseClientEnvironment.h"
#include "support/PulseDaemon.h"
#include "support/PulseRecorder.h"
#include "support/SilentAudioServer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace vorq;
using vorq::test::FlowHarness;
using vorq::test::FreezingSoundProxy;
using vorq::test::PulseClientEnvironment;
using vorq::test::PulseDaemon;
using vorq::test::PulseRecorder;
using vorq::test::SilentAudioServer;

namespace {

using State = AudioPlayer::PlaybackState;

const QStringList prompts{"up", "down", "left", "right", "center"};

QString promptPath(const QString& name)
{
    auto bundle = Bundle::bundleWithIdentifier(Bundle::libraryIdentifier);
    return bundle ? bundle->pathForResource(name, "mp3").value_or(QString()) : QString();
}

QString writeFile(const QTemporaryDir& folder, const QString& name, const QByteArray& bytes)
{
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes);
    return file.fileName();
}

// An MPEG-1 layer III frame header (128 kbit/s, 44.1 kHz) before text that
// is no frame: passes the first-bytes check, yet holds nothing to decode.
const QByteArray damagedMp3 = QByteArray("\xFF\xFB\x90\x64", 4) + "this is not the rest of a frame";

// The sound thread has taken up the latest play(): it sounds, has sounded,
// plays silently or has failed.
bool settled(const AudioPlayer& player)
{
    const State state = player.playbackState();
    return state != State::starting && state != State::notPlayed;
}

// Aborts the test program with a message when `seconds` pass before it is
// dismissed: a hang then fails at once and says where it was, instead of
// running into the test time-out.
class Watchdog {
public:
    Watchdog(int seconds, std::function<QString()> whereItWas)
        : m_thread([this, seconds, where = std::move(whereItWas)] {
            std::unique_lock lock(m_mutex);
            if (!m_dismissed.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_done; })) {
                std::fprintf(stderr, "watchdog: no progress after %d s: %s\n", seconds, qPrintable(where()));
                std::fflush(stderr);
                std::abort();
            }
        })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_dismissed.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_dismissed;
    bool m_done = false;
    std::thread m_thread;
};

} // namespace

TEST(SoundDecoder, TellsMpegAudioByItsFirstBytes)
{
    struct Case {
        const char* what;
        QByteArray head;
        bool mpeg;
    };
    const Case cases[] = {
        {"ID3v2 tag", QByteArray("ID3\x04\x00", 5), true},
        {"MPEG-1 layer III frame", QByteArray("\xFF\xFB\x90\x64", 4), true},
        {"MPEG-2 layer III frame", QByteArray("\xFF\xF3\x90\x64", 4), true},
        {"reserved MPEG version", QByteArray("\xFF\xEB\x90\x64", 4), false},
        {"reserved layer", QByteArray("\xFF\xF9\x90\x64", 4), false},
        {"bad bitrate", QByteArray("\xFF\xFB\xF0\x64", 4), false},
        {"reserved sample rate", QByteArray("\xFF\xFB\x9C\x64", 4), false},
        {"AAC (ADTS)", QByteArray("\xFF\xF1\x50\x80", 4), false},
        {"WAV", QByteArray("RIFF\x24\x00\x00\x00WAVE", 12), false},
        {"text", QByteArray("hello"), false},
        {"too short", QByteArray("ID"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(looksLikeMpegAudio(c.head), c.mpeg);
    }
}

TEST(SoundDecoder, EveryPromptDecodesToAudibleSpeech)
{
    for (const QString& name : prompts) {
        SCOPED_TRACE(name.toStdString());
        const QString path = promptPath(name);
        ASSERT_FALSE(path.isEmpty());
        DecodedSound sound;
        QString error;
        ASSERT_TRUE(decodeMpegAudio(path, &sound, &error)) << error.toStdString();
        EXPECT_GE(sound.sampleRate, 8000);
        EXPECT_GE(sound.channelCount, 1);
        EXPECT_EQ(sound.pcm.size() % sound.bytesPerFrame(), 0);
        // A spoken word or two.
        EXPECT_GT(sound.durationMs(), 300);
        EXPECT_LT(sound.durationMs(), 5000);
        const auto* samples = reinterpret_cast<const qint16*>(sound.pcm.constData());
        int peak = 0;
        for (qsizetype i = 0; i < sound.pcm.size() / 2; ++i)
            peak = std::max(peak, std::abs(int(samples[i])));
        EXPECT_GT(peak, 2000) << "a prompt that decodes to near silence";
    }
}

TEST(SoundDecoder, FailsWithAReadableReason)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    struct Case {
        const char* what;
        QString path;
        const char* reason;
    };
    const Case cases[] = {
        {"missing file", folder.filePath("gone.mp3"), "cannot open"},
        {"a frame header and no frame", writeFile(folder, "damaged.mp3", damagedMp3), "holds no MPEG audio frame"},
        {"an ID3 tag and nothing else", writeFile(folder, "tag.mp3", QByteArray("ID3\x04\x00\x00\x00\x00\x00\x00", 10)),
         "holds no MPEG audio frame"},
        {"empty file", writeFile(folder, "empty.mp3", {}), "holds no MPEG audio frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DecodedSound sound;
        QString error;
        EXPECT_FALSE(decodeMpegAudio(c.path, &sound, &error));
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
        EXPECT_TRUE(sound.pcm.isEmpty());
    }
}

TEST(AudioPlayer, CreationFailsWithAReadableReason)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    writeFile(folder, "notes.mp3", "This is a text file, not a sound.\n");
    writeFile(folder, "empty.mp3", {});
    writeFile(folder, "speech.wav", QByteArray("RIFF\x24\x00\x00\x00WAVEfmt ", 16));

    struct Case {
        const char* what;
        QUrl url;
        const char* reason;
    };
    const Case cases[] = {
        {"missing file", QUrl::fromLocalFile(folder.filePath("gone.mp3")), "no such file"},
        {"a folder", QUrl::fromLocalFile(folder.path()), "not a file"},
        {"text, not audio", QUrl::fromLocalFile(folder.filePath("notes.mp3")), "not an audio file"},
        {"empty file", QUrl::fromLocalFile(folder.filePath("empty.mp3")), "not an audio file"},
        {"audio, but not MPEG", QUrl::fromLocalFile(folder.filePath("speech.wav")), "not an audio file"},
        {"not a file URL", QUrl("https://example.com/center.mp3"), "not a file URL"},
        {"no URL", QUrl(), "not a file URL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        EXPECT_FALSE(AudioPlayer::create(c.url, &error));
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
    }
    EXPECT_FALSE(AudioPlayer::create(QUrl::fromLocalFile(folder.filePath("gone.mp3")), nullptr));
}

TEST(AudioPlayer, WithoutASoundServerAPromptPlaysSilently)
{
    SoundOutput::forgetServer(); // whatever an earlier test's server answered
    const QString path = promptPath("center");
    QString error = "stale";
    auto player = AudioPlayer::create(QUrl::fromLocalFile(path), &error);
    ASSERT_TRUE(player) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(player->url(), QUrl::fromLocalFile(path));
    EXPECT_FALSE(player->playWasCalled());
    EXPECT_EQ(player->playbackState(), State::notPlayed);

    EXPECT_TRUE(player->play());
    EXPECT_EQ(player->playCount(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(*player); }, FlowHarness::scaledTimeout(10000))) << "the sound thread never took it up";
    EXPECT_EQ(player->playbackState(), State::silent) << player->playbackError().toStdString();

    // Playing again is fine too, and counted.
    EXPECT_TRUE(player->play());
    EXPECT_EQ(player->playCount(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(*player); }, FlowHarness::scaledTimeout(10000)));
    EXPECT_NE(player->playbackState(), State::failed);
}

// libpulse alone would wait for such a server for its own time-out of 30 s;
// the prompt plays silently once the connection's bound has passed.
TEST(AudioPlayer, WithASoundServerThatNeverAnswersAPromptPlaysSilently)
{
    SilentAudioServer server;
    server.serveThisProcess();
    SoundOutput::forgetServer();
    auto player = AudioPlayer::create(QUrl::fromLocalFile(promptPath("center")), nullptr);
    ASSERT_TRUE(player);
    EXPECT_TRUE(player->play());
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(*player); }, FlowHarness::scaledTimeout(10000))) << "the sound thread is still waiting";
    EXPECT_EQ(player->playbackState(), State::silent) << player->playbackError().toStdString();
    EXPECT_TRUE(player->playbackError().contains("did not answer")) << player->playbackError().toStdString();
    EXPECT_GE(server.accepted(), 1);
}

TEST(AudioPlayer, AFileThatCannotBeDecodedPlaysNothingAndSaysWhy)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = writeFile(folder, "damaged.mp3", damagedMp3);
    QMutex mutex;
    QStringList lines;
    Log::setObserver([&](Log::Channel, LogLevel, const QString& line) {
        QMutexLocker lock(&mutex);
        lines.append(line);
    });

    QString error;
    auto player = AudioPlayer::create(QUrl::fromLocalFile(path), &error);
    ASSERT_TRUE(player) << "the first bytes are those of an mp3: " << error.toStdString();
    EXPECT_TRUE(player->play());
    const bool settledInTime = QTest::qWaitFor([&] { return settled(*player); }, FlowHarness::scaledTimeout(10000));
    Log::setObserver(nullptr);
    ASSERT_TRUE(settledInTime);
    EXPECT_EQ(player->playbackState(), State::failed);
    EXPECT_TRUE(player->playbackError().contains("holds no MPEG audio frame")) << player->playbackError().toStdString();
    EXPECT_TRUE(lines.filter("AudioPlayer:").filter("damaged.mp3").size() == 1) << lines.join('\n').toStdString();
}

TEST(AudioPlayer, TheLastReferenceMayBeDroppedOnAnyThread)
{
    // The liveness analysis may be released by an HTTP completion, taking
    // the last reference to its latest prompt's player with it.
    for (const QString& name : prompts) {
        auto player = AudioPlayer::create(QUrl::fromLocalFile(promptPath(name)), nullptr);
        ASSERT_TRUE(player);
        player->play();
        std::thread other([held = std::move(player)]() mutable { held.reset(); });
        other.join();
    }
    // The sound thread is still there and answering.
    auto after = AudioPlayer::create(QUrl::fromLocalFile(promptPath("up")), nullptr);
    ASSERT_TRUE(after);
    after->play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(*after); }, FlowHarness::scaledTimeout(10000)));
    EXPECT_NE(after->playbackState(), State::failed) << after->playbackError().toStdString();
}

TEST(AudioPlayer, AnEmptyPlayerPlaysNothing)
{
    AudioPlayer player;
    EXPECT_FALSE(player.play());
    EXPECT_TRUE(player.playWasCalled());
    EXPECT_EQ(player.playbackState(), State::notPlayed);
    EXPECT_TRUE(player.url().isEmpty());
}

// ------------------------------------------------ on a real sound server

namespace {

std::vector<std::int16_t> samplesOf(const DecodedSound& sound)
{
    const auto* first = reinterpret_cast<const std::int16_t*>(sound.pcm.constData());
    return std::vector<std::int16_t>(first, first + sound.pcm.size() / 2);
}

DecodedSound decodedPrompt(const QString& name)
{
    DecodedSound sound;
    QString error;
    if (!decodeMpegAudio(promptPath(name), &sound, &error))
        ADD_FAILURE() << "cannot decode the prompt " << name.toStdString() << ": " << error.toStdString();
    return sound;
}

bool reaches(const AudioPlayer& player, State state, int timeoutMs = 10000)
{
    return QTest::qWaitFor([&] { return player.playbackState() == state; }, FlowHarness::scaledTimeout(timeoutMs));
}

std::shared_ptr<AudioPlayer> playerFor(const QString& prompt)
{
    auto player = AudioPlayer::create(QUrl::fromLocalFile(promptPath(prompt)), nullptr);
    EXPECT_TRUE(player);
    return player;
}

// A daemon of the test's own whose null sink has the prompts' own format, so
// that nothing is converted between the decoder and the recording.
class OnARealSoundServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        center = decodedPrompt("center");
        up = decodedPrompt("up");
        ASSERT_EQ(up.sampleRate, center.sampleRate);
        ASSERT_EQ(up.channelCount, center.channelCount);
        PulseDaemon::Options options;
        options.rate = center.sampleRate;
        options.channels = center.channelCount;
        daemon = std::make_unique<PulseDaemon>(options);
    }

    // Points the process's sound clients at `address` and has the sound
    // thread connect afresh at the next prompt.
    void serveThisProcessFrom(const std::string& socketPath)
    {
        clients = std::make_unique<PulseClientEnvironment>(socketPath);
        clients->applyToThisProcess();
        SoundOutput::forgetServer();
    }

    void TearDown() override
    {
        // Nothing of this test's server is kept for the next one.
        SoundOutput::forgetServer();
        clients.reset();
    }

    DecodedSound center;
    DecodedSound up;
    std::unique_ptr<PulseDaemon> daemon;
    std::unique_ptr<PulseClientEnvironment> clients;
};

} // namespace

TEST_F(OnARealSoundServer, APromptReachesTheServerSampleExact)
{
    // The plain socket: the samples travel through the socket itself.
    for (const PulseDaemon::Socket socket : {PulseDaemon::Socket::standard, PulseDaemon::Socket::plain}) {
        SCOPED_TRACE(socket == PulseDaemon::Socket::plain ? "plain socket" : "standard socket");
        serveThisProcessFrom(daemon->socketPath(socket));
        PulseRecorder recorder(*daemon);
        auto player = playerFor("center");
        ASSERT_TRUE(player);
        ASSERT_TRUE(player->play());
        ASSERT_TRUE(reaches(*player, State::finished))
            << int(player->playbackState()) << " " << player->playbackError().toStdString();
        const std::vector<std::int16_t> expected = samplesOf(center);
        const auto at = recorder.waitForRun(expected, std::chrono::milliseconds(FlowHarness::scaledTimeout(5000)));
        ASSERT_TRUE(at) << vorq::test::describeSearch(recorder.samples(), expected);
        EXPECT_TRUE(vorq::test::silentOutside(recorder.samples(), *at, expected.size()))
            << "something else was played besides the prompt";
    }
}

TEST_F(OnARealSoundServer, PromptsPlayInTheOrderAskedAndANewOneCutsTheOneSounding)
{
    serveThisProcessFrom(daemon->socketPath(PulseDaemon::Socket::standard));
    const std::vector<std::int16_t> upSamples = samplesOf(up);
    const std::vector<std::int16_t> centerSamples = samplesOf(center);
    {
        PulseRecorder recorder(*daemon);
        auto first = playerFor("up");
        ASSERT_TRUE(first && first->play());
        ASSERT_TRUE(reaches(*first, State::finished)) << first->playbackError().toStdString();
        auto second = playerFor("center");
        ASSERT_TRUE(second && second->play());
        ASSERT_TRUE(reaches(*second, State::finished)) << second->playbackError().toStdString();
        const auto bound = std::chrono::milliseconds(FlowHarness::scaledTimeout(5000));
        const auto upAt = recorder.waitForRun(upSamples, bound);
        const auto centerAt = recorder.waitForRun(centerSamples, bound);
        ASSERT_TRUE(upAt && centerAt) << vorq::test::describeSearch(recorder.samples(), upSamples);
        EXPECT_LT(*upAt + upSamples.size(), *centerAt + 1);
    }
    {
        // As the liveness analysis does: the next prompt's player replaces
        // the one sounding.
        PulseRecorder recorder(*daemon);
        auto player = playerFor("up");
        ASSERT_TRUE(player && player->play());
        ASSERT_TRUE(reaches(*player, State::playing)) << player->playbackError().toStdString();
        player = playerFor("center");
        ASSERT_TRUE(player && player->play());
        ASSERT_TRUE(reaches(*player, State::finished)) << player->playbackError().toStdString();
        const auto centerAt
            = recorder.waitForRun(centerSamples, std::chrono::milliseconds(FlowHarness::scaledTimeout(5000)));
        ASSERT_TRUE(centerAt) << vorq::test::describeSearch(recorder.samples(), centerSamples);
        EXPECT_FALSE(vorq::test::findExactRun(recorder.samples(), upSamples)) << "the first prompt played to its end";
    }
}

// A server that stops answering at each point of the conversation: the
// prompt gives up within its bound (silent before the server opened its
// stream, failed once it had), and the sound thread goes on answering.
TEST_F(OnARealSoundServer, AServerThatHangsAtAnyPointEndsThePromptWithinItsBound)
{
    using Point = FreezingSoundProxy::Point;
    struct Case {
        Point point;
        State ends;
        const char* says;
    };
    const Case cases[] = {
        {Point::beforeHandshake, State::silent, "did not answer within"},
        // The connection is ready; the next thing asked is the stream.
        {Point::afterHandshake, State::silent, "did not open a stream within"},
        {Point::creatingStream, State::silent, "did not open a stream within"},
        {Point::writing, State::failed, "did not play the sound out within"},
        {Point::draining, State::failed, "did not play the sound out within"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FreezingSoundProxy::name(c.point));
        FreezingSoundProxy proxy(daemon->socketPath(PulseDaemon::Socket::plain), c.point);
        serveThisProcessFrom(proxy.socketPath());
        auto player = playerFor("center");
        ASSERT_TRUE(player && player->play());
        // libpulse's own time-outs are 30 s; the prompt's bounds are a few
        // seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled(*player) && player->playbackState() != State::playing; },
                                    FlowHarness::scaledTimeout(12000)))
            << "still " << int(player->playbackState());
        EXPECT_EQ(player->playbackState(), c.ends) << player->playbackError().toStdString();
        EXPECT_TRUE(player->playbackError().contains(c.says)) << player->playbackError().toStdString();
        ASSERT_TRUE(proxy.frozen());
        EXPECT_EQ(proxy.frozen()->point, c.point) << FreezingSoundProxy::describe(proxy.commands());

        // The sound thread is not stuck with the hung server.
        serveThisProcessFrom(daemon->socketPath(PulseDaemon::Socket::standard));
        auto after = playerFor("up");
        ASSERT_TRUE(after && after->play());
        EXPECT_TRUE(reaches(*after, State::finished)) << after->playbackError().toStdString();
        clients.reset(); // before the proxy's folder goes
    }
}

// A server that was missing is asked again a few seconds later, and one
// whose connection is lost is asked again at the next prompt: a sound
// server that starts or restarts is used by the same application.
TEST_F(OnARealSoundServer, AServerThatStartsLaterOrRestartsIsUsedAtALaterPrompt)
{
    // One address throughout: a link that points at nothing, then at a
    // daemon, then at another one.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString address = folder.filePath("native");
    serveThisProcessFrom(address.toStdString());

    auto player = playerFor("center");
    ASSERT_TRUE(player && player->play());
    ASSERT_TRUE(reaches(*player, State::silent)) << int(player->playbackState());

    ASSERT_TRUE(QFile::link(QString::fromStdString(daemon->socketPath()), address));
    // Right after a refusal the server is not asked again...
    player = playerFor("center");
    ASSERT_TRUE(player && player->play());
    ASSERT_TRUE(reaches(*player, State::silent)) << int(player->playbackState());
    // ...but a few seconds later it is.
    QTest::qWait(3200);
    player = playerFor("center");
    ASSERT_TRUE(player && player->play());
    EXPECT_TRUE(reaches(*player, State::finished)) << int(player->playbackState()) << " "
                                                   << player->playbackError().toStdString();

    // The server restarts at the same address: the connection is lost, and
    // made again at once by the next prompt.
    PulseDaemon::Options options;
    options.rate = center.sampleRate;
    options.channels = center.channelCount;
    auto restarted = std::make_unique<PulseDaemon>(options);
    daemon.reset();
    ASSERT_TRUE(QFile::remove(address));
    ASSERT_TRUE(QFile::link(QString::fromStdString(restarted->socketPath()), address));
    QTest::qWait(100); // the sound thread sees the old connection close
    PulseRecorder recorder(*restarted);
    player = playerFor("center");
    ASSERT_TRUE(player && player->play());
    EXPECT_TRUE(reaches(*player, State::finished)) << int(player->playbackState()) << " "
                                                   << player->playbackError().toStdString();
    EXPECT_TRUE(recorder.waitForRun(samplesOf(center), std::chrono::milliseconds(FlowHarness::scaledTimeout(5000))));
    daemon = std::move(restarted);
}

TEST(AudioPlayerUnderLoad, PromptsMadeOnTheMainQueueWhileTheFrameQueueWaitsOnItNeverHang)
{
    // As in a liveness run: the frame queue enters the main queue
    // synchronously for every frame, and the step there makes a new player
    // for a prompt, lets it replace the previous one, and plays it.
    constexpr int kFrames = 5000;
    QStringList paths;
    for (const QString& name : prompts)
        paths.append(promptPath(name));

    std::atomic<int> framesDone{0};
    std::atomic<bool> failed{false};
    std::shared_ptr<AudioPlayer> current; // main queue only
    Watchdog watchdog(120, [&] {
        return QStringLiteral("%1 of %2 frames through the main queue").arg(framesDone.load()).arg(kFrames);
    });

    QElapsedTimer timer;
    timer.start();
    // The main thread spins a plain event loop, as a host's does, until the
    // frame queue says it is through; a hang is the watchdog's to report.
    QEventLoop mainLoop;
    auto frames = DispatchQueue::serial(QStringLiteral("test.frames"));
    frames->async([&] {
        for (int i = 0; i < kFrames; ++i) {
            DispatchQueue::main()->sync([&, i] {
                QString error;
                auto player = AudioPlayer::create(QUrl::fromLocalFile(paths[i % paths.size()]), &error);
                if (!player) {
                    failed = true;
                    return;
                }
                current = player;
                current->play();
            });
            ++framesDone;
        }
        DispatchQueue::main()->async([&mainLoop] { mainLoop.quit(); });
    });
    mainLoop.exec();
    ASSERT_EQ(framesDone.load(), kFrames);
    const qint64 elapsed = timer.elapsed();
    EXPECT_FALSE(failed.load());
    // The sound thread kept up with them all and still answers.
    ASSERT_TRUE(current);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(*current); }, FlowHarness::scaledTimeout(10000)));
    EXPECT_NE(current->playbackState(), State::failed) << current->playbackError().toStdString();
    current.reset();
    std::printf("[ prompts  ] %d prompts made and played through the main queue in %lld ms\n", kFrames,
                static_cast<long long>(elapsed));
}
