#include "platform/audio/SoundOutput.h"

#include "platform/Log.h"
#include "platform/audio/PlaybackStream.h"
#include "platform/audio/PulseLoop.h"
#include "platform/audio/SoundDecoder.h"
#include "platform/audio/SoundServerConnection.h"
#include "platform/dispatch/LibraryThreads.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace vorq {

namespace {

// Decoded prompts are small (a few hundred kilobytes); the bound only stops a
// host that plays many different files from keeping them all.
constexpr int kMaxCachedSounds = 32;

const SoundServerConnection::Bounds kServerBounds{std::chrono::milliseconds(2000), std::chrono::milliseconds(3000)};
const PlaybackStream::Bounds kStreamBounds{std::chrono::milliseconds(2000), std::chrono::milliseconds(3000)};

void logError(const QString& text)
{
    Log::system(LogLevel::trace, LogLevel::error, QStringLiteral("AudioPlayer: ") + text);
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

// What the requesting threads share with the sound thread: the queue of
// requests and the way to wake the thread's loop.
class SoundOutput::Channel {
public:
    using Request = std::function<void(Engine&)>;

    // Queues `request`; false once the thread has ended or never ran.
    bool post(Request request)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return false;
        m_requests.push_back(std::move(request));
        if (m_loop)
            m_loop->wake();
        return true;
    }

    // The application is ending: the loop ends at its next turn.
    void stop()
    {
        m_stopping.store(true);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_loop)
            m_loop->wake();
    }

    bool stopping() const { return m_stopping.load(); }

    bool closed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_closed;
    }

    // On the sound thread.
    void attach(PulseLoop* loop)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_loop = loop;
    }

    std::deque<Request> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_requests, {});
    }

    // No request is taken from now on; those still queued are handed back.
    std::deque<Request> close()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_loop = nullptr;
        return std::exchange(m_requests, {});
    }

private:
    std::mutex m_mutex;
    std::deque<Request> m_requests; // guarded by m_mutex
    PulseLoop* m_loop = nullptr;    // guarded by m_mutex; set while the loop runs
    bool m_closed = false;          // guarded by m_mutex
    std::atomic<bool> m_stopping{false};
};

// Everything that plays, on the sound thread only.
class SoundOutput::Engine {
public:
    explicit Engine(Channel& channel)
        : m_channel(channel)
        , m_loop([this] { takeRequests(); })
        , m_server(m_loop, kServerBounds, [this] { serverChanged(); })
    {
    }

    ~Engine()
    {
        // Streams are let go before the connection they use, and the loop
        // frees both once it runs what was let go.
        for (Entry& entry : m_entries)
            letGo(entry.stream);
    }

    void run()
    {
        if (!m_loop.isValid()) {
            logError(QStringLiteral("the sound thread could not make its event loop; the prompts do not play"));
            return;
        }
        m_channel.attach(&m_loop);
        takeRequests(); // those queued before the loop was there
        m_loop.run();
        m_channel.attach(nullptr);
    }

    void start(const std::shared_ptr<Voice>& voice, const QString& path);
    void stop(Voice* voice);
    void forgetServer();

private:
    struct Cached {
        qint64 size = -1;
        QDateTime modified;
        std::shared_ptr<const DecodedSound> sound;
    };
    // A voice's latest sound: waiting for the server (no stream yet) or
    // playing on its stream.
    struct Entry {
        std::shared_ptr<Voice> voice;
        QString path;
        std::shared_ptr<const DecodedSound> sound;
        std::shared_ptr<PlaybackStream> stream;
    };

    void takeRequests();
    std::shared_ptr<const DecodedSound> soundFor(const QString& path, QString* error);
    std::vector<Entry>::iterator find(Voice* voice);
    void open(Entry& entry);
    void streamEnded(Voice* voice, PlaybackStream::Outcome outcome, const QString& reason, bool serverStoppedAnswering);
    void serverChanged();
    // Ends every entry: a playing one as failed, a waiting one as silent.
    void endAll(const QString& reason);
    void letGo(std::shared_ptr<PlaybackStream>& stream);
    void logUnavailable();

    Channel& m_channel;
    PulseLoop m_loop; // before what uses it
    SoundServerConnection m_server;
    QHash<QString, Cached> m_cache;
    std::vector<Entry> m_entries; // in the order they were asked for
    bool m_unavailableLogged = false;
};

void SoundOutput::Engine::takeRequests()
{
    if (m_channel.stopping()) {
        m_loop.quit();
        return;
    }
    for (Channel::Request& request : m_channel.take())
        request(*this);
}

std::shared_ptr<const DecodedSound> SoundOutput::Engine::soundFor(const QString& path, QString* error)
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
        m_cache.clear(); // playing streams keep their own share of the samples
    m_cache.insert(path, Cached{info.size(), info.lastModified(), sound});
    return sound;
}

std::vector<SoundOutput::Engine::Entry>::iterator SoundOutput::Engine::find(Voice* voice)
{
    return std::find_if(m_entries.begin(), m_entries.end(), [voice](const Entry& entry) { return entry.voice.get() == voice; });
}

void SoundOutput::Engine::start(const std::shared_ptr<Voice>& voice, const QString& path)
{
    // A prompt replaced before the sound thread got to it is not worth a
    // stream: when prompts come faster than streams open, only the latest
    // one plays and the thread never falls behind.
    if (voice->m_released.load())
        return;
    auto existing = find(voice.get());
    if (existing != m_entries.end() && existing->path == path) {
        // Already under way: it goes on from where it is.
        if (existing->stream && existing->stream->isPlaying())
            voice->set(State::playing);
        return;
    }
    stop(voice.get()); // a new sound on the voice cuts the one it played

    QString error;
    std::shared_ptr<const DecodedSound> sound = soundFor(path, &error);
    if (!sound) {
        voice->set(State::failed, error);
        logError(error);
        return;
    }
    if (LibraryThreads::applicationEnding())
        return; // no new sound opens while the application ends

    switch (m_server.require()) {
    case SoundServerConnection::Status::ready:
        m_entries.push_back(Entry{voice, path, std::move(sound), nullptr});
        open(m_entries.back());
        break;
    case SoundServerConnection::Status::connecting:
        // Opened once the server answers.
        m_entries.push_back(Entry{voice, path, std::move(sound), nullptr});
        break;
    case SoundServerConnection::Status::idle:
    case SoundServerConnection::Status::unavailable:
        logUnavailable();
        voice->set(State::silent, m_server.unavailableReason());
        break;
    }
}

void SoundOutput::Engine::open(Entry& entry)
{
    Voice* key = entry.voice.get();
    PlaybackStream::Events events;
    events.playing = [voice = entry.voice] { voice->set(State::playing); };
    events.ended = [this, key](PlaybackStream::Outcome outcome, const QString& reason, bool stoppedAnswering) {
        streamEnded(key, outcome, reason, stoppedAnswering);
    };
    entry.stream = std::make_shared<PlaybackStream>(m_loop, m_server.context(), entry.sound, kStreamBounds,
                                                    std::move(events));
    QString error;
    if (!entry.stream->start(&error)) {
        entry.voice->set(State::failed, error);
        logError(error);
        stop(key);
    }
}

void SoundOutput::Engine::streamEnded(Voice* voice, PlaybackStream::Outcome outcome, const QString& reason,
                                      bool serverStoppedAnswering)
{
    auto entry = find(voice);
    if (entry == m_entries.end())
        return;
    switch (outcome) {
    case PlaybackStream::Outcome::finished:
        voice->set(State::finished);
        break;
    case PlaybackStream::Outcome::silent:
        voice->set(State::silent, reason);
        break;
    case PlaybackStream::Outcome::failed:
        voice->set(State::failed, reason);
        if (!serverStoppedAnswering) // that is logged below, once
            logError(reason);
        break;
    }
    letGo(entry->stream);
    m_entries.erase(entry);
    if (serverStoppedAnswering) {
        // The other sounds on that server are stuck as well.
        endAll(reason);
        m_server.giveUp(reason);
        logUnavailable();
    }
}

void SoundOutput::Engine::serverChanged()
{
    switch (m_server.status()) {
    case SoundServerConnection::Status::ready:
        m_unavailableLogged = false;
        for (Entry& entry : m_entries)
            if (!entry.stream)
                open(entry);
        break;
    case SoundServerConnection::Status::idle:
    case SoundServerConnection::Status::unavailable:
        // Refused, not answered in time, or lost.
        endAll(m_server.unavailableReason());
        logUnavailable();
        break;
    case SoundServerConnection::Status::connecting:
        break;
    }
}

void SoundOutput::Engine::endAll(const QString& reason)
{
    std::vector<Entry> ending;
    ending.swap(m_entries);
    for (Entry& entry : ending) {
        if (entry.stream && entry.stream->isPlaying())
            entry.voice->set(State::failed, reason);
        else
            entry.voice->set(State::silent, reason);
        letGo(entry.stream);
    }
}

void SoundOutput::Engine::stop(Voice* voice)
{
    auto entry = find(voice);
    if (entry == m_entries.end())
        return;
    letGo(entry->stream);
    m_entries.erase(entry);
}

void SoundOutput::Engine::forgetServer()
{
    endAll(QStringLiteral("the connection to the sound server was closed"));
    m_server.forget();
    m_unavailableLogged = false;
}

void SoundOutput::Engine::letGo(std::shared_ptr<PlaybackStream>& stream)
{
    if (!stream)
        return;
    stream->cut();
    // Often called from inside the stream's own events: it is freed on the
    // loop's next turn.
    m_loop.soon([released = std::move(stream)] {});
}

void SoundOutput::Engine::logUnavailable()
{
    // No sound server at all is an ordinary machine (no sound, or CI), not
    // worth a line; one that stops answering is.
    if (m_unavailableLogged || !m_server.stoppedAnswering())
        return;
    m_unavailableLogged = true;
    logError(QStringLiteral("the prompts play silently until a sound server answers (%1)")
                 .arg(m_server.unavailableReason()));
}

// The QThread that runs the engine. Owned by LibraryThreads, which ends it
// with the application.
class SoundOutput::Thread : public QThread {
public:
    explicit Thread(std::shared_ptr<Channel> channel)
        : m_channel(std::move(channel))
    {
        setObjectName(QStringLiteral("vorq.sound"));
    }

    // The sound thread of the running application, made on first use when
    // `startFailed` is given; null without an application, once it is
    // ending, or when the thread could not start.
    static std::shared_ptr<Channel> current(bool* startFailed);

protected:
    void run() override
    {
        {
            Engine engine(*m_channel);
            engine.run();
        }
        // Requests that came too late are dropped here, on this thread.
        m_channel->close();
    }

private:
    std::shared_ptr<Channel> m_channel;

    static std::mutex s_mutex;
    static std::shared_ptr<Channel> s_current; // guarded by s_mutex
};

std::mutex SoundOutput::Thread::s_mutex;
std::shared_ptr<SoundOutput::Channel> SoundOutput::Thread::s_current;

std::shared_ptr<SoundOutput::Channel> SoundOutput::Thread::current(bool* startFailed)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_current && !s_current->closed())
        return s_current;
    s_current.reset();
    if (!startFailed || !QCoreApplication::instance() || LibraryThreads::applicationEnding())
        return nullptr;
    auto channel = std::make_shared<Channel>();
    auto* thread = new Thread(channel);
    if (!LibraryThreads::start(thread, LibraryThreads::Stage::sound, [channel] { channel->stop(); })) {
        // Deleted by start(); the application began to end, or the system
        // gave no thread.
        *startFailed = !LibraryThreads::applicationEnding();
        return nullptr;
    }
    s_current = channel;
    return channel;
}

bool SoundOutput::play(const std::shared_ptr<Voice>& voice, const QString& path)
{
    if (!voice)
        return false;
    const State before = voice->state();
    voice->set(State::starting);
    bool startFailed = false;
    std::shared_ptr<Channel> channel = Thread::current(&startFailed);
    if (channel && channel->post([voice, path](Engine& engine) { engine.start(voice, path); }))
        return true;
    if (startFailed)
        voice->set(State::failed, QStringLiteral("the sound thread could not be started"));
    else
        voice->set(before);
    return false;
}

void SoundOutput::release(const std::shared_ptr<Voice>& voice)
{
    if (!voice)
        return;
    voice->m_released.store(true);
    // The voice's stream, if any, is cut on the sound thread; a voice that
    // never sounded has nothing there and costs only the hop. No thread is
    // made for it.
    if (std::shared_ptr<Channel> channel = Thread::current(nullptr))
        channel->post([voice](Engine& engine) { engine.stop(voice.get()); });
}

void SoundOutput::forgetServer()
{
    if (std::shared_ptr<Channel> channel = Thread::current(nullptr))
        channel->post([](Engine& engine) { engine.forgetServer(); });
}

} // namespace vorq
