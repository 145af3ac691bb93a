#include "platform/audio/SoundOutput.h"

#include "platform/Log.h"
#include "platform/audio/SoundDecoder.h"
#include "platform/audio/SoundServerProbe.h"
#include "platform/dispatch/EventThread.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QMediaDevices>
#include <QMutexLocker>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

namespace vorq {

namespace {

// Decoded prompts are small (a few hundred kilobytes); the bound only stops a
// host that plays many different files from keeping them all.
constexpr int kMaxCachedSounds = 32;

// A sound server answers a new connection in milliseconds; one that has not
// within this bound is taken as absent.
constexpr std::chrono::milliseconds kSoundServerBound{2000};

QString sinkErrorText(QAudio::Error error)
{
    switch (error) {
    case QAudio::OpenError: return QStringLiteral("the audio output could not be opened");
    case QAudio::IOError: return QStringLiteral("the audio output failed while writing");
    case QAudio::FatalError: return QStringLiteral("the audio output is no longer available");
    case QAudio::UnderrunError:
    case QAudio::NoError: break;
    }
    return QString();
}

} // namespace

QString SoundOutput::Voice::errorString() const
{
    QMutexLocker lock(&m_mutex);
    return m_error;
}

void SoundOutput::Voice::set(State state, const QString& error)
{
    QMutexLocker lock(&m_mutex);
    m_error = error;
    m_state.store(state);
}

// Everything below the public surface: made by the first request of an
// application, used only on the sound thread, and deleted there as the
// thread ends with the application.
class SoundOutput::Thread {
public:
    // Queues `work` on the sound thread of the running application, which is
    // made on first use. Without an application nothing is queued: false.
    static bool post(std::function<void(Thread&)> work);

    // On the sound thread only.
    void start(const std::shared_ptr<Voice>& voice, const QString& path);
    void stop(Voice* voice);

private:
    struct Cached {
        qint64 size = -1;
        QDateTime modified;
        std::shared_ptr<const DecodedSound> sound;
    };
    struct Sounding {
        std::shared_ptr<Voice> voice; // keeps the voice while its sink runs
        QAudioSink* sink = nullptr;
        QBuffer* buffer = nullptr;
    };

    Thread();
    void end();

    std::shared_ptr<const DecodedSound> soundFor(const QString& path, QString* error);
    // Asked once per thread: whether Qt's audio layer may be entered at all.
    bool soundServerAnswers();
    void onSinkState(Voice* voice, QAudio::State state);
    void releaseAll();

    std::unique_ptr<EventThread> m_thread;
    QObject* m_context = nullptr; // lives on the thread; parent of the sinks
    QHash<QString, Cached> m_cache;
    std::optional<SoundServerAnswer> m_serverAnswer;
    std::map<Voice*, Sounding> m_sounding;

    static QBasicMutex s_mutex;
    static Thread* s_current; // guarded by s_mutex
};

QBasicMutex SoundOutput::Thread::s_mutex;
SoundOutput::Thread* SoundOutput::Thread::s_current = nullptr;

SoundOutput::Thread::Thread()
    : m_thread(std::make_unique<EventThread>(QStringLiteral("vorq.sound"), LibraryThreads::Stage::sound,
                                             [this] { end(); }))
    , m_context(m_thread->context())
{
}

bool SoundOutput::Thread::post(std::function<void(Thread&)> work)
{
    QMutexLocker lock(&s_mutex);
    if (!s_current) {
        if (!QCoreApplication::instance() || LibraryThreads::applicationEnding())
            return false;
        s_current = new Thread;
    }
    Thread* self = s_current;
    // Posting only queues an event on the sound thread: the caller never
    // waits for that thread.
    std::function<void()> item = [self, work = std::move(work)] { work(*self); };
    if (self->m_thread->post(item))
        return true;
    if (!self->m_context) { // the application began to end as the thread was made
        s_current = nullptr;
        delete self;
    }
    return false;
}

// On the sound thread, its last work: the sinks are released where they
// were made, and the next application makes a thread of its own.
void SoundOutput::Thread::end()
{
    {
        QMutexLocker lock(&s_mutex);
        if (s_current == this)
            s_current = nullptr;
    }
    releaseAll();
    delete this;
}

std::shared_ptr<const DecodedSound> SoundOutput::Thread::soundFor(const QString& path, QString* error)
{
    const QFileInfo info(path);
    auto found = m_cache.constFind(path);
    // A file replaced since it was decoded is decoded again.
    if (found != m_cache.cend() && found->size == info.size() && found->modified == info.lastModified())
        return found->sound;

    auto sound = std::make_shared<DecodedSound>();
    if (!decodeMpegAudio(path, sound.get(), error))
        return nullptr;
    if (m_cache.size() >= kMaxCachedSounds)
        m_cache.clear(); // playing sinks keep their own share of the samples
    m_cache.insert(path, Cached{info.size(), info.lastModified(), sound});
    return sound;
}

void SoundOutput::Thread::start(const std::shared_ptr<Voice>& voice, const QString& path)
{
    // A prompt replaced before the sound thread got to it is not worth an
    // output stream: when prompts come faster than streams open, only the
    // latest one plays and the thread never falls behind.
    if (voice->m_released.load())
        return;
    auto existing = m_sounding.find(voice.get());
    if (existing != m_sounding.end() && existing->second.sink->state() == QAudio::ActiveState) {
        voice->set(State::playing); // already sounding: play goes on from where it is
        return;
    }

    QString error;
    std::shared_ptr<const DecodedSound> sound = soundFor(path, &error);
    if (!sound) {
        voice->set(State::failed, error);
        Log::system(LogLevel::trace, LogLevel::error, QStringLiteral("AudioPlayer: %1").arg(error));
        return;
    }
    if (LibraryThreads::applicationEnding())
        return; // no new sound opens while the application ends
    if (!soundServerAnswers()) {
        voice->set(State::silent);
        return;
    }
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        voice->set(State::silent);
        return;
    }

    Sounding& sounding = m_sounding[voice.get()];
    if (!sounding.sink) {
        sounding.voice = voice;
        sounding.sink = new QAudioSink(device, sound->format, m_context);
        sounding.buffer = new QBuffer(m_context);
        sounding.buffer->setData(sound->pcm); // shares the decoded samples
        sounding.buffer->open(QIODevice::ReadOnly);
        Voice* key = voice.get();
        QObject::connect(sounding.sink, &QAudioSink::stateChanged, m_context,
                         [this, key](QAudio::State state) { onSinkState(key, state); });
    }
    sounding.buffer->seek(0);
    voice->set(State::playing);
    sounding.sink->start(sounding.buffer);
    const QString refused = sinkErrorText(sounding.sink->error());
    if (!refused.isEmpty()) {
        voice->set(State::failed, refused);
        stop(voice.get());
    }
}

bool SoundOutput::Thread::soundServerAnswers()
{
    if (!m_serverAnswer) {
        // The application's end does not wait for the bound.
        m_serverAnswer = probeSoundServer(kSoundServerBound, [] { return LibraryThreads::applicationEnding(); });
        if (*m_serverAnswer == SoundServerAnswer::silent && !LibraryThreads::applicationEnding())
            Log::system(LogLevel::trace, LogLevel::error,
                        QStringLiteral("AudioPlayer: the sound server did not answer within %1 ms; the prompts "
                                       "play silently")
                            .arg(kSoundServerBound.count()));
    }
    return *m_serverAnswer == SoundServerAnswer::answers;
}

void SoundOutput::Thread::onSinkState(Voice* voice, QAudio::State state)
{
    auto found = m_sounding.find(voice);
    if (found == m_sounding.end())
        return;
    QAudioSink* sink = found->second.sink;
    if (state == QAudio::IdleState) {
        // The samples ran out: the prompt has played to its end.
        voice->set(State::finished);
        sink->stop();
    } else if (state == QAudio::StoppedState) {
        const QString failure = sinkErrorText(sink->error());
        if (!failure.isEmpty())
            voice->set(State::failed, failure);
    }
}

void SoundOutput::Thread::stop(Voice* voice)
{
    auto found = m_sounding.find(voice);
    if (found == m_sounding.end())
        return;
    Sounding sounding = std::move(found->second);
    m_sounding.erase(found);
    sounding.sink->disconnect(m_context);
    sounding.sink->stop();
    delete sounding.sink;
    delete sounding.buffer;
}

void SoundOutput::Thread::releaseAll()
{
    while (!m_sounding.empty())
        stop(m_sounding.begin()->first);
    m_cache.clear();
}

bool SoundOutput::play(const std::shared_ptr<Voice>& voice, const QString& path)
{
    if (!voice)
        return false;
    const State before = voice->state();
    voice->set(State::starting);
    if (Thread::post([voice, path](Thread& thread) { thread.start(voice, path); }))
        return true;
    voice->set(before);
    return false;
}

void SoundOutput::release(const std::shared_ptr<Voice>& voice)
{
    if (!voice)
        return;
    voice->m_released.store(true);
    // The voice's sink, if any, is stopped on the sound thread; a voice that
    // never sounded has nothing there and costs only the hop.
    Thread::post([voice](Thread& thread) { thread.stop(voice.get()); });
}

} // namespace vorq
