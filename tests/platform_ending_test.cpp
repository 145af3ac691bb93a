// The application's end as the library's threads meet it, one application
// object after another in one process, the way a host may make them: what
// an ending leaves to the next application (delayed work, the HTTP session,
// threads started before any application), what it hands to the main thread,
// threads that the system refuses to start, and threads that end while there
// is no application.
//
// Each test makes its own QCoreApplication objects (this executable has its
// own main and makes none), and CTest runs every test in a process of its own.
#include "platform/Log.h"
#include "platform/capture/ScriptedCamera.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/EventThread.h"
#include "platform/dispatch/LibraryThreads.h"
#include "platform/http/HttpSession.h"
#include "support/ScriptedHttpServer.h"
#include "utils/FaceRecognitionApiConnector.h"
#include "support/FlowHarness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace vorq;
using namespace vorq::test;

namespace {

int g_argc = 1;
char g_name[] = "platform_ending_test";
char* g_argv[] = {g_name, nullptr};

std::unique_ptr<QCoreApplication> makeApplication()
{
    return std::make_unique<QCoreApplication>(g_argc, g_argv);
}

// Records which thread lets go of it: the thread that destroys what a
// closure captured.
class DestroyedOn {
public:
    explicit DestroyedOn(std::shared_ptr<std::optional<std::thread::id>> record)
        : m_record(std::move(record))
    {
    }
    ~DestroyedOn() { *m_record = std::this_thread::get_id(); }

private:
    std::shared_ptr<std::optional<std::thread::id>> m_record;
};

// A TCP listener on loopback that never accepts: connections complete in
// its backlog, requests go out, and no answer ever comes.
class SilentListener {
public:
    SilentListener()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), size) != 0
            || ::listen(m_socket, 16) != 0
            || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot listen on loopback");
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(m_socket); }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/silent").arg(m_port)); }

private:
    int m_socket = -1;
    quint16 m_port = 0;
};

struct Answer {
    std::optional<QByteArray> data;
    std::optional<HttpResponse> response;
    std::optional<HttpError> error;
    std::thread::id thread;
};

// Collects the completions of requests, from the session's thread.
struct Answers {
    std::mutex mutex;
    std::vector<Answer> received;

    HttpSession::Completion completion(std::shared_ptr<void> held = {})
    {
        return [this, held](std::optional<QByteArray> data, std::optional<HttpResponse> response,
                            std::optional<HttpError> error) {
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back({std::move(data), std::move(response), std::move(error), std::this_thread::get_id()});
        };
    }

    std::size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received.size();
    }
};

void get(const QUrl& url, HttpSession::Completion completion)
{
    HttpSession::shared().dataTask(QStringLiteral("GET"), url, {}, {}, 30, std::move(completion));
}

} // namespace

// ---------------------------------------------------------- the HTTP session

TEST(ApplicationEnd, TheHttpSessionServesTheNextApplication)
{
    Answers answers;
    for (const char* expected : {"first", "second"}) {
        auto application = makeApplication();
        ScriptedHttpServer server(ScriptedHttpServer::Scheme::Http,
                                  {ScriptedHttpServer::Step::answer(ScriptedHttpServer::ok(expected))});
        const std::size_t before = answers.count();
        get(QUrl(server.url(QStringLiteral("/answer"))), answers.completion());
        // Asked from the main thread: the answer never comes on it.
        ASSERT_EQ(answers.count(), before) << "the completion ran on the caller's thread";
        ASSERT_TRUE(QTest::qWaitFor([&] { return answers.count() == before + 1; }, FlowHarness::scaledTimeout(10000))) << expected;
        const Answer& answer = answers.received.back();
        ASSERT_FALSE(answer.error.has_value()) << qPrintable(answer.error->message);
        EXPECT_EQ(answer.data.value_or(QByteArray()), QByteArray(expected));
        EXPECT_NE(answer.thread, std::this_thread::get_id());
    }
}

// The service client's chain, as a screen uses it: the helper's closures
// hold the requester (a screen), which belongs to the main thread.
TEST(ApplicationEnd, AnOutstandingRequestFailsOnceAndItsRequesterIsReleasedOnTheMainThread)
{
    SilentListener listener;
    auto destroyedOn = std::make_shared<std::optional<std::thread::id>>();
    std::atomic<int> successes{0};
    std::atomic<int> errors{0};
    std::optional<qint64> status = 42;
    {
        auto application = makeApplication();
        auto requester = std::make_shared<DestroyedOn>(destroyedOn);
        auto helper = std::make_shared<HttpHelper>(
            [requester, &successes](std::optional<QByteArray>) { ++successes; },
            [requester, &errors, &status](std::optional<QByteArray>, std::optional<qint64> code) {
                status = code;
                ++errors;
            });
        requester.reset();
        helper->sendHttpRequest(QStringLiteral("POST"), listener.url().toString(), QStringLiteral("{}"),
                                QStringLiteral("token"), QStringLiteral("session"));
        helper.reset();
        // The request is on its way once the session's thread has started it;
        // the listener never answers.
        std::atomic<bool> started{false};
        HttpSession::shared().queue()->async([&started] { started = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, FlowHarness::scaledTimeout(5000)));
        EXPECT_EQ(errors.load(), 0);
    }
    EXPECT_EQ(successes.load(), 0);
    EXPECT_EQ(errors.load(), 1);
    EXPECT_EQ(status, std::nullopt);
    ASSERT_TRUE(destroyedOn->has_value()) << "the requester was never released";
    EXPECT_EQ(**destroyedOn, std::this_thread::get_id()) << "the requester was released off the main thread";
}

TEST(ApplicationEnd, RequestWorkThatNeverStartedIsReleasedOnTheMainThread)
{
    SilentListener listener;
    Answers answers;
    auto destroyedOn = std::make_shared<std::optional<std::thread::id>>();
    {
        auto application = makeApplication();
        // The session's thread is held busy until the application ends, and
        // then leaves its event loop, as the teardown asks it to: the
        // request's start is still queued behind it then. (Left to the
        // teardown's own stop, the thread would run queued work until the
        // teardown comes to its stage.)
        std::atomic<bool> busy{false};
        HttpSession::shared().queue()->async([&busy] {
            busy = true;
            while (!LibraryThreads::applicationEnding())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            QThread::currentThread()->quit();
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return busy.load(); }, FlowHarness::scaledTimeout(5000)));
        get(listener.url(), answers.completion(std::make_shared<DestroyedOn>(destroyedOn)));
    }
    EXPECT_EQ(answers.count(), 0u); // it never went out
    ASSERT_TRUE(destroyedOn->has_value()) << "the unstarted request was never released";
    EXPECT_EQ(**destroyedOn, std::this_thread::get_id());
}

// ------------------------------------------------------------ the main queue

TEST(ApplicationEnd, MainQueueDelayedWorkGoesWithItsApplication)
{
    auto ranLater = std::make_shared<std::atomic<int>>(0);
    std::weak_ptr<std::atomic<int>> heldByPending;
    {
        auto application = makeApplication();
        // Pending when the application ends.
        auto captured = std::make_shared<std::atomic<int>>(0);
        heldByPending = captured;
        DispatchQueue::main()->asyncAfter(0.2, [captured, ranLater] { ++*ranLater; });
        // Asked for while the application ends (the teardown's first step
        // runs this on the main thread).
        const quint64 handle = LibraryThreads::addEndWork(LibraryThreads::Stage::camera, [ranLater] {
            DispatchQueue::main()->asyncAfter(0, [ranLater] { ++*ranLater; });
        });
        application.reset();
        LibraryThreads::removeEndWork(handle);
    }
    EXPECT_TRUE(heldByPending.expired()) << "the pending item was kept past its application";

    auto next = makeApplication();
    std::atomic<bool> nextRan{false};
    DispatchQueue::main()->asyncAfter(0.3, [&nextRan] { nextRan = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return nextRan.load(); }, FlowHarness::scaledTimeout(5000)));
    EXPECT_EQ(ranLater->load(), 0) << "work of an ended application ran in the next one";
}

// ----------------------------------------------------------- the threads

TEST(ApplicationEnd, AThreadStartedBeforeAnyApplicationIsStoppedAndJoinedAtTheFirstApplicationsEnd)
{
    const auto running = [] { return LibraryThreads::running(LibraryThreads::Stage::camera); };
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    // Like a camera's frame thread: no event loop, it runs until asked to stop.
    std::atomic<bool> stopAsked{false};
    std::atomic<bool> ended{false};
    auto* thread = QThread::create([&] {
        while (!stopAsked)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ended = true;
    });
    ASSERT_TRUE(LibraryThreads::start(thread, LibraryThreads::Stage::camera, [&] { stopAsked = true; }));
    EXPECT_EQ(running(), 1u);

    auto application = makeApplication();
    application.reset();
    EXPECT_TRUE(ended.load()) << "the early thread outlived the application";
    EXPECT_EQ(running(), 0u);
}

TEST(ApplicationEnd, EndWorkRunsOnTheMainThreadAtItsStageInOrder)
{
    std::vector<std::string> order; // appended on the main thread and, once, by the queue's thread end
    std::mutex mutex;
    const auto note = [&](std::string what) {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(std::move(what));
    };
    const std::thread::id mainThread = std::this_thread::get_id();
    std::vector<std::thread::id> endWorkThreads;
    auto application = makeApplication();
    auto queue = std::make_shared<DispatchQueue>(QStringLiteral("test.stage"), LibraryThreads::Stage::serialQueue,
                                                 [&] { note("serial queue's thread ends"); });
    const quint64 last = LibraryThreads::addEndWork(LibraryThreads::Stage::mainThreadObjects, [&] {
        endWorkThreads.push_back(std::this_thread::get_id());
        note("main thread's objects");
    });
    const quint64 camera = LibraryThreads::addEndWork(LibraryThreads::Stage::camera, [&] {
        endWorkThreads.push_back(std::this_thread::get_id());
        note("camera");
    });
    application.reset();
    LibraryThreads::removeEndWork(last);
    LibraryThreads::removeEndWork(camera);

    EXPECT_EQ(order, (std::vector<std::string>{"camera", "serial queue's thread ends", "main thread's objects"}));
    EXPECT_EQ(endWorkThreads, (std::vector<std::thread::id>{mainThread, mainThread}));
}

// ------------------------------------------------ threads that never start

namespace {

std::uint64_t addressSpaceInUse()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toULongLong() * 1024;
    return 0;
}

// The address space this process may still map is cut to `headroom` while
// the guard lives: a thread whose stack does not fit is refused, as on a
// host that is out of memory.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(std::uint64_t headroom)
    {
        ::getrlimit(RLIMIT_AS, &m_previous);
        rlimit tight = m_previous;
        tight.rlim_cur = addressSpaceInUse() + headroom;
        m_set = tight.rlim_cur > headroom && ::setrlimit(RLIMIT_AS, &tight) == 0;
    }
    ~AddressSpaceLimit() { ::setrlimit(RLIMIT_AS, &m_previous); }
    bool set() const { return m_set; }

private:
    rlimit m_previous{};
    bool m_set = false;
};

} // namespace

TEST(ApplicationEnd, DoesNotWaitForAThreadTheSystemRefused)
{
    auto application = makeApplication();
    auto* thread = QThread::create([] {});
    thread->setObjectName(QStringLiteral("test.refused"));
    // A stack far larger than what may still be mapped: pthread_create fails.
    constexpr std::uint64_t stack = std::uint64_t(2) << 30;
    thread->setStackSize(uint(stack));
    std::optional<bool> started;
    {
        const AddressSpaceLimit limit(stack / 2);
        ASSERT_TRUE(limit.set());
        started = LibraryThreads::start(thread, LibraryThreads::Stage::camera, {});
    }
    EXPECT_EQ(started, std::optional<bool>(false));
    EXPECT_EQ(LibraryThreads::running(LibraryThreads::Stage::camera), 0u);
    application.reset(); // a hang here is the fault; CTest's time-out reports it
}

// With no application no event loop joins a thread as it ends: the
// registry lets go of it all the same.
TEST(ApplicationEnd, ThreadsThatEndWithoutAnApplicationLeaveTheRegistry)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    const auto running = [] { return LibraryThreads::running(LibraryThreads::Stage::serialQueue); };
    std::atomic<int> ended{0};
    for (int i = 0; i < 200; ++i)
        std::make_shared<DispatchQueue>(QStringLiteral("test.no.application"), LibraryThreads::Stage::serialQueue,
                                        [&ended] { ++ended; });
    QElapsedTimer since;
    since.start();
    while ((ended < 200 || running() > 0) && since.elapsed() < FlowHarness::scaledTimeout(10000))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ended.load(), 200);
    EXPECT_EQ(running(), 0u);

    // Nor are they joined a second time by the next application's end.
    auto application = makeApplication();
    auto queue = DispatchQueue::serial(QStringLiteral("test.after.no.application"));
    EXPECT_EQ(running(), 1u);
    queue.reset();
    application.reset();
    EXPECT_EQ(running(), 0u);
}

namespace {

// Stands in for a system that refuses new threads (a pids limit, no memory
// for a stack), for default-sized stacks too, which an address-space limit
// cannot refuse reliably: the C library hands out cached stacks of ended
// threads without mapping anything. While a thread holds RefuseThreads,
// pthread_create called on it fails with EAGAIN, as it then does. Qt calls
// pthread_create through the dynamic linker, which finds this definition
// in the executable before the C library's (or a sanitizer's, which this
// one then calls).
thread_local bool t_refuseThreads = false;

struct RefuseThreads {
    RefuseThreads() { t_refuseThreads = true; }
    ~RefuseThreads() { t_refuseThreads = false; }
    RefuseThreads(const RefuseThreads&) = delete;
    RefuseThreads& operator=(const RefuseThreads&) = delete;
};

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*),
                              void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    if (t_refuseThreads)
        return EAGAIN;
    return next(thread, attributes, run, argument);
}

namespace {

// Log lines, from every thread.
class LogLines {
public:
    LogLines()
    {
        Log::setObserver([this](Log::Channel, LogLevel, const QString& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.append(line);
        });
    }
    ~LogLines() { Log::setObserver({}); }

    int containing(const QString& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int(std::count_if(m_lines.cbegin(), m_lines.cend(),
                                 [&](const QString& line) { return line.contains(text); }));
    }

private:
    std::mutex m_mutex;
    QStringList m_lines;
};

struct RefusedThreadCase {
    const char* name;
    LibraryThreads::Stage stage;
    // The name the refusal is logged under.
    const char* threadName;
    // What the caller does while the system refuses threads, and how it
    // reports that it could not.
    std::function<void(LogLines&)> refused;
    // Once threads start again: the caller's next try works.
    std::function<void()> again;
};

std::vector<RefusedThreadCase> refusedThreadCases()
{
    using Stage = LibraryThreads::Stage;
    return {
        {"an adopted thread", Stage::camera, "test.refused.thread",
         [](LogLines&) {
             auto* thread = QThread::create([] {});
             thread->setObjectName(QStringLiteral("test.refused.thread"));
             const QPointer<QThread> watched(thread);
             bool stopRan = false;
             EXPECT_FALSE(LibraryThreads::start(thread, Stage::camera, [&stopRan] { stopRan = true; }));
             EXPECT_TRUE(watched.isNull()) << "the refused thread's object was kept";
             EXPECT_FALSE(stopRan);
         },
         [] {
             auto* thread = QThread::create([] {});
             EXPECT_TRUE(LibraryThreads::start(thread, Stage::camera, {}));
             EXPECT_TRUE(QTest::qWaitFor([] { return LibraryThreads::running(Stage::camera) == 0; },
                                         FlowHarness::scaledTimeout(5000)));
         }},

        {"an event thread", Stage::serialQueue, "test.refused.events",
         [](LogLines&) {
             EventThread thread(QStringLiteral("test.refused.events"), Stage::serialQueue);
             EXPECT_TRUE(thread.refused());
             EXPECT_EQ(thread.context(), nullptr);
             std::function<void()> work = [] {};
             EXPECT_FALSE(thread.post(work));
             EXPECT_TRUE(bool(work)) << "work that was not queued left the caller";
         },
         [] {
             EventThread thread(QStringLiteral("test.refused.events"), Stage::serialQueue);
             EXPECT_FALSE(thread.refused());
             std::atomic<bool> ran{false};
             std::function<void()> work = [&ran] { ran = true; };
             EXPECT_TRUE(thread.post(work));
             EXPECT_TRUE(QTest::qWaitFor([&] { return ran.load(); }, FlowHarness::scaledTimeout(5000)));
         }},

        {"a serial queue", Stage::serialQueue, "test.refused.queue",
         [](LogLines& log) {
             auto queue = DispatchQueue::serial(QStringLiteral("test.refused.queue"));
             EXPECT_TRUE(queue->threadRefused());
             std::atomic<int> ran{0};
             auto releasedOn = std::make_shared<std::optional<std::thread::id>>();
             queue->async([&ran, held = std::make_shared<DestroyedOn>(releasedOn)] { ++ran; });
             queue->asyncAfter(0, [&ran] { ++ran; });
             bool syncRan = false;
             EXPECT_THROW(queue->sync([&syncRan] { syncRan = true; }), DispatchQueueError);
             EXPECT_FALSE(syncRan);
             // Said once for the queue, not once per item.
             EXPECT_EQ(log.containing(QStringLiteral("work queued on \"test.refused.queue\" does not run")), 1);
             ASSERT_TRUE(releasedOn->has_value()) << "dropped work was kept";
             EXPECT_EQ(**releasedOn, std::this_thread::get_id());
             QTest::qWait(50);
             EXPECT_EQ(ran.load(), 0);
         },
         [] {
             auto queue = DispatchQueue::serial(QStringLiteral("test.refused.queue"));
             EXPECT_FALSE(queue->threadRefused());
             bool ran = false;
             queue->sync([&ran] { ran = true; });
             EXPECT_TRUE(ran);
         }},

        {"the scripted camera", Stage::camera, "vorq.camera",
         [](LogLines&) {
             auto camera = ScriptedCamera::fromImages({QImage(64, 64, QImage::Format_ARGB32)});
             std::atomic<int> frames{0};
             CaptureDevice::StreamCallbacks callbacks;
             callbacks.frame = [&frames](SampleBuffer) { ++frames; };
             EXPECT_THROW(camera->open(SessionPreset::high, callbacks), CaptureError);
             EXPECT_FALSE(camera->isStreaming());
         },
         [] {
             auto camera = ScriptedCamera::fromImages({QImage(64, 64, QImage::Format_ARGB32)});
             std::atomic<int> frames{0};
             CaptureDevice::StreamCallbacks callbacks;
             callbacks.frame = [&frames](SampleBuffer) { ++frames; };
             auto stream = camera->open(SessionPreset::high, callbacks);
             EXPECT_TRUE(QTest::qWaitFor([&] { return frames > 0; }, FlowHarness::scaledTimeout(5000)));
             stream.reset();
             EXPECT_TRUE(QTest::qWaitFor([] { return LibraryThreads::running(Stage::camera) == 0; },
                                         FlowHarness::scaledTimeout(5000)));
         }},

        {"the HTTP session", Stage::http, "vorq.http.session",
         [](LogLines&) {
             Answers answers;
             get(QUrl(QStringLiteral("http://127.0.0.1:9/never")), answers.completion());
             // Not inside the caller's call.
             EXPECT_EQ(answers.count(), 0u);
             ASSERT_TRUE(QTest::qWaitFor([&] { return answers.count() == 1; }, FlowHarness::scaledTimeout(5000)));
             QTest::qWait(50);
             ASSERT_EQ(answers.count(), 1u);
             const Answer& answer = answers.received.front();
             EXPECT_FALSE(answer.data.has_value());
             EXPECT_FALSE(answer.response.has_value());
             ASSERT_TRUE(answer.error.has_value());
             EXPECT_EQ(answer.error->kind, HttpError::Kind::Other);
             EXPECT_EQ(answer.thread, std::this_thread::get_id());
         },
         [] {
             ScriptedHttpServer server(ScriptedHttpServer::Scheme::Http,
                                       {ScriptedHttpServer::Step::answer(ScriptedHttpServer::ok("again"))});
             Answers answers;
             get(QUrl(server.url(QStringLiteral("/again"))), answers.completion());
             ASSERT_TRUE(QTest::qWaitFor([&] { return answers.count() == 1; }, FlowHarness::scaledTimeout(10000)));
             const Answer& answer = answers.received.front();
             ASSERT_FALSE(answer.error.has_value()) << qPrintable(answer.error->message);
             EXPECT_EQ(answer.data.value_or(QByteArray()), QByteArray("again"));
         }},
    };
}

} // namespace

// A thread the system refuses is never adopted, so the application's end
// has nothing to wait for; each caller says that it could not start, loses
// nothing quietly, and starts again once the system lets it.
TEST(ApplicationEnd, EachCallerReportsAThreadTheSystemRefusedAndTheEndDoesNotWaitForIt)
{
    for (const RefusedThreadCase& c : refusedThreadCases()) {
        SCOPED_TRACE(c.name);
        auto application = makeApplication();
        {
            LogLines log;
            {
                const RefuseThreads refuse;
                c.refused(log);
            }
            EXPECT_EQ(LibraryThreads::running(c.stage), 0u);
            EXPECT_EQ(log.containing(QStringLiteral("\"%1\" could not be started").arg(QLatin1String(c.threadName))), 1);
        }
        c.again();
        application.reset(); // a hang here is the fault; CTest's time-out reports it
        EXPECT_EQ(LibraryThreads::running(c.stage), 0u);
    }
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
