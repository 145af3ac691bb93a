// The application's end as the library's threads meet it, one application
// object after another in one process, the way a host may make them: what
// an ending leaves to the next application (delayed work, the HTTP session,
// threads started before any application), what it hands to the main thread,
// and a thread that it leaves inside a call that does not return.
//
// Each test makes its own QCoreApplication objects (this executable has its
// own main and makes none), and CTest runs every test in a process of its own.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/LibraryThreads.h"
#include "platform/http/HttpSession.h"
#include "support/ScriptedHttpServer.h"
#include "utils/FaceRecognitionApiConnector.h"
#include "support/FlowHarness.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

TEST(ApplicationEnd, DoesNotWaitForAThreadInsideACallThatDoesNotReturn)
{
    int blocker[2];
    ASSERT_EQ(::pipe(blocker), 0);
    std::atomic<bool> inCall{false};
    std::atomic<bool> callReturned{false};
    std::atomic<bool> ranAfterTheCall{false};
    std::atomic<bool> leftBehind{false};
    const std::size_t leftBefore = LibraryThreads::leftInUnboundedCalls();

    auto application = makeApplication();
    auto* thread = QThread::create([&] {
        {
            const LibraryThreads::UnboundedCall call(LibraryThreads::UnboundedCall::opens);
            ASSERT_TRUE(call.entered());
            inCall = true;
            char byte;
            // Stands in for a sound server that never answers.
            while (::read(blocker[0], &byte, 1) < 0 && errno == EINTR) {
            }
            callReturned = true;
            EXPECT_TRUE(LibraryThreads::UnboundedCall::currentThreadLeftBehind());
        }
        ranAfterTheCall = true;
    });
    thread->setObjectName(QStringLiteral("test.unbounded"));
    ASSERT_TRUE(LibraryThreads::start(thread, LibraryThreads::Stage::sound, {}, [&] { leftBehind = true; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return inCall.load(); }, FlowHarness::scaledTimeout(5000)));

    application.reset(); // a hang here is the fault; CTest's time-out reports it
    EXPECT_TRUE(leftBehind.load());
    EXPECT_EQ(LibraryThreads::leftInUnboundedCalls(), leftBefore + 1);
    EXPECT_FALSE(callReturned.load());

    // Once the call returns, the thread goes no further than its end.
    ASSERT_EQ(::write(blocker[1], "x", 1), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return callReturned.load(); }, FlowHarness::scaledTimeout(5000)));
    QTest::qWait(100);
    EXPECT_FALSE(ranAfterTheCall.load());

    // While an application ends, nothing new is opened.
    auto next = makeApplication();
    std::optional<bool> enteredWhileEnding;
    const quint64 probe = LibraryThreads::addEndWork(LibraryThreads::Stage::camera, [&] {
        enteredWhileEnding = LibraryThreads::UnboundedCall(LibraryThreads::UnboundedCall::opens).entered();
    });
    next.reset();
    LibraryThreads::removeEndWork(probe);
    EXPECT_EQ(enteredWhileEnding, std::optional<bool>(false));
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
