// Work queues: order, thread hand-over, sync in both directions, delays, and
// releasing a serial queue while its worker waits on the main queue.
#include "platform/Log.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/LibraryThreads.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

using vorq::DispatchQueue;

namespace {

// Spins the main event loop until the condition holds (or 5 s pass).
bool spinUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

} // namespace

TEST(DispatchQueue, SerialQueueRunsItemsInOrderOneAtATimeOnItsOwnThread)
{
    auto queue = DispatchQueue::serial(QStringLiteral("test.order"));
    std::vector<int> seen; // touched only by the queue's work
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> offQueue{false};
    std::vector<QThread*> threads;
    QThread* mainThread = QThread::currentThread();

    // Posted from several threads at once: each poster's own items must keep
    // their order, and no two items may run together.
    std::vector<std::unique_ptr<QThread>> posters;
    for (int poster = 0; poster < 4; ++poster) {
        posters.emplace_back(QThread::create([&, poster] {
            for (int i = 0; i < 250; ++i) {
                queue->async([&, value = poster * 1000 + i] {
                    if (running.fetch_add(1) != 0)
                        overlapped = true;
                    if (!queue->isCurrent())
                        offQueue = true;
                    threads.push_back(QThread::currentThread());
                    seen.push_back(value);
                    running.fetch_sub(1);
                });
            }
        }));
        posters.back()->start();
    }
    for (auto& poster : posters)
        poster->wait();
    queue->sync([] {});

    ASSERT_EQ(seen.size(), 1000u);
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(offQueue);
    for (QThread* thread : threads) {
        ASSERT_EQ(thread, threads.front());
        ASSERT_NE(thread, mainThread);
    }
    std::vector<int> lastOfPoster(4, -1);
    for (int value : seen) {
        const int poster = value / 1000;
        EXPECT_GT(value % 1000, lastOfPoster[poster]) << "items of poster " << poster << " reordered";
        lastOfPoster[poster] = value % 1000;
    }
    EXPECT_FALSE(queue->isCurrent());
}

TEST(DispatchQueue, SyncWaitsForTheWorkAndRunsDirectlyWhenAlreadyOnTheQueue)
{
    auto queue = DispatchQueue::serial(QStringLiteral("test.sync"));
    int value = 0;
    queue->async([&] {
        QThread::msleep(50);
        value = 1;
    });
    // sync queues behind the async item, so it sees its result.
    int seenInSync = -1;
    queue->sync([&] { seenInSync = value; });
    EXPECT_EQ(seenInSync, 1);

    // Nested sync on the same queue must not wait for itself.
    bool innerRan = false;
    queue->sync([&] { queue->sync([&] { innerRan = true; }); });
    EXPECT_TRUE(innerRan);

    // The main queue's sync from the main thread runs at once.
    bool onMain = false;
    DispatchQueue::main()->sync([&] { onMain = DispatchQueue::main()->isCurrent(); });
    EXPECT_TRUE(onMain);
}

TEST(DispatchQueue, WorkHandsItsResultToTheMainQueue)
{
    auto queue = DispatchQueue::serial(QStringLiteral("test.handover"));
    auto main = DispatchQueue::main();
    QThread* workerThread = nullptr;
    QThread* resultThread = nullptr;
    int result = 0;

    queue->async([&] {
        workerThread = QThread::currentThread();
        const int computed = 6 * 7;
        main->async([&, computed] {
            resultThread = QThread::currentThread();
            result = computed;
        });
    });
    ASSERT_TRUE(spinUntil([&] { return result == 42; }));
    EXPECT_EQ(resultThread, QCoreApplication::instance()->thread());
    EXPECT_NE(workerThread, resultThread);
}

TEST(DispatchQueue, WorkerSyncOntoTheMainQueueWaitsForTheMainThread)
{
    auto queue = DispatchQueue::serial(QStringLiteral("test.sync.main"));
    std::atomic<bool> done{false};
    std::atomic<bool> ranOnMain{false};
    std::atomic<int> seenAfterSync{0};
    int mainState = 0; // belongs to the main queue

    queue->async([&] {
        DispatchQueue::main()->sync([&] {
            ranOnMain = DispatchQueue::main()->isCurrent();
            mainState = 7;
        });
        // sync returned: the main queue's write is visible here.
        seenAfterSync = mainState;
        done = true;
    });
    ASSERT_TRUE(spinUntil([&] { return done.load(); }));
    EXPECT_TRUE(ranOnMain);
    EXPECT_EQ(seenAfterSync, 7);
}

// One delayed item: when asyncAfter() was called, when the item ran, and
// where. Times are nanoseconds on one monotonic clock.
struct DelayedRun {
    int id = 0;
    qint64 delayMs = 0;
    qint64 calledFromNs = 0; // just before asyncAfter()
    qint64 calledToNs = 0;   // just after it returned
    qint64 ranAtNs = 0;
    bool onQueue = false;
};

// Schedules delayed items and records their runs in the order they run.
// Items share the record, so one that runs late, after a failed wait, still
// has somewhere to write.
class DelayedRunLog {
public:
    DelayedRunLog() { m_state->clock.start(); }

    void schedule(const std::shared_ptr<DispatchQueue>& queue, int id, qint64 delayMs)
    {
        DelayedRun run;
        run.id = id;
        run.delayMs = delayMs;
        run.calledFromNs = m_state->clock.nsecsElapsed();
        queue->asyncAfter(double(delayMs) / 1000.0, [state = m_state, queue, run]() mutable {
            run.ranAtNs = state->clock.nsecsElapsed();
            run.onQueue = queue->isCurrent();
            std::lock_guard<std::mutex> lock(state->mutex);
            state->ran.push_back(run);
        });
        // The item may already have run on another thread: the end of the
        // call is kept apart and joined in ran().
        const qint64 calledToNs = m_state->clock.nsecsElapsed();
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->calledTo[id] = calledToNs;
    }

    bool waitFor(size_t count, int timeoutMs = 20000)
    {
        return QTest::qWaitFor(
            [&] {
                std::lock_guard<std::mutex> lock(m_state->mutex);
                return m_state->ran.size() >= count;
            },
            timeoutMs);
    }

    // The runs in the order they ran, each with the end of its call. Call
    // once every schedule() has returned.
    std::vector<DelayedRun> ran() const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        std::vector<DelayedRun> runs = m_state->ran;
        for (DelayedRun& run : runs)
            run.calledToNs = m_state->calledTo.at(run.id);
        return runs;
    }

private:
    struct State {
        QElapsedTimer clock; // monotonic; read from any thread
        std::mutex mutex;
        std::vector<DelayedRun> ran;
        std::map<int, qint64> calledTo;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

constexpr qint64 nsPerMs = 1'000'000;

// Every item ran once, on its queue, and not before its deadline.
void expectEachRanOnceOnTimeOnItsQueue(const std::vector<DelayedRun>& runs, size_t scheduled)
{
    ASSERT_EQ(runs.size(), scheduled);
    std::set<int> ids;
    for (const DelayedRun& run : runs) {
        EXPECT_TRUE(ids.insert(run.id).second) << "item " << run.id << " ran twice";
        EXPECT_TRUE(run.onQueue) << "item " << run.id << " ran off its queue";
        EXPECT_GE(run.ranAtNs, run.calledFromNs + run.delayMs * nsPerMs)
            << "item " << run.id << " ran before its deadline";
    }
}

// The runs are in deadline order. A deadline is fixed somewhere inside its
// call, so an item may run before another only if its deadline can be the
// earlier one: its earliest possible deadline is not later than the other's
// latest possible one. Equal delays therefore keep the call order.
void expectDeadlineOrder(const std::vector<DelayedRun>& runs)
{
    for (size_t first = 0; first < runs.size(); ++first) {
        for (size_t later = first + 1; later < runs.size(); ++later) {
            const DelayedRun& a = runs[first];
            const DelayedRun& b = runs[later];
            if (a.calledFromNs + a.delayMs * nsPerMs > b.calledToNs + b.delayMs * nsPerMs) {
                ADD_FAILURE() << "item " << a.id << " (" << a.delayMs << " ms) ran before item " << b.id
                              << " (" << b.delayMs << " ms), whose deadline was earlier";
                return;
            }
        }
    }
}

TEST(DispatchQueue, AsyncAfterRunsInDeadlineOrderAndNotBeforeItsDelay)
{
    struct Case {
        const char* name;
        std::function<std::shared_ptr<DispatchQueue>()> make;
        int busyMs; // the queue is busy this long when the items are scheduled
        std::vector<qint64> delaysMs;
    };
    const auto main = [] { return DispatchQueue::main(); };
    const auto serial = [] { return DispatchQueue::serial(QStringLiteral("test.after")); };
    const std::vector<Case> cases = {
        {"main", main, 0, {150, 30, 90}},
        {"serial", serial, 0, {150, 30, 90}},
        // All three come due while the queue is busy.
        {"main, busy", main, 200, {150, 30, 90}},
        {"serial, busy", serial, 200, {150, 30, 90}},
        // Equal delays keep the call order; a negative delay counts as zero.
        {"main, equal delays", main, 100, {40, 40, 0, 40, -5, 0}},
        {"serial, equal delays", serial, 100, {40, 40, 0, 40, -5, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto queue = c.make();
        DelayedRunLog log;
        if (c.busyMs > 0)
            queue->async([busyMs = c.busyMs] { QThread::msleep(busyMs); });
        for (size_t index = 0; index < c.delaysMs.size(); ++index)
            log.schedule(queue, int(index), c.delaysMs[index]);
        ASSERT_TRUE(log.waitFor(c.delaysMs.size()));
        std::vector<DelayedRun> runs = log.ran();
        for (DelayedRun& run : runs)
            run.delayMs = std::max<qint64>(run.delayMs, 0);
        expectEachRanOnceOnTimeOnItsQueue(runs, c.delaysMs.size());
        expectDeadlineOrder(runs);
    }
}

TEST(DispatchQueue, AsyncAfterFromSeveralThreadsKeepsDeadlineOrder)
{
    struct Case {
        const char* name;
        std::function<std::shared_ptr<DispatchQueue>()> make;
    };
    const std::vector<Case> cases = {
        {"main", [] { return DispatchQueue::main(); }},
        {"serial", [] { return DispatchQueue::serial(QStringLiteral("test.after.threads")); }},
    };
    constexpr int posters = 4;
    constexpr int perPoster = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto queue = c.make();
        DelayedRunLog log;
        // Keeps the queue busy while the first items come due.
        queue->async([] { QThread::msleep(30); });
        std::vector<std::unique_ptr<QThread>> threads;
        for (int poster = 0; poster < posters; ++poster) {
            threads.emplace_back(QThread::create([&, poster] {
                for (int i = 0; i < perPoster; ++i) {
                    // Delays from 0 to 60 ms, several items sharing each.
                    log.schedule(queue, poster * perPoster + i, (i * 7 + poster * 13) % 61);
                    if (i % 10 == 0)
                        QThread::usleep(500);
                }
            }));
            threads.back()->start();
        }
        for (auto& thread : threads)
            thread->wait();
        ASSERT_TRUE(log.waitFor(posters * perPoster));
        const std::vector<DelayedRun> runs = log.ran();
        expectEachRanOnceOnTimeOnItsQueue(runs, posters * perPoster);
        expectDeadlineOrder(runs);
    }
}

// The global queue runs items in parallel, so it promises no order among
// them: only the deadline, and that each runs once on the pool.
TEST(DispatchQueue, GlobalAsyncAfterRunsEachItemOnceOnThePoolNotBeforeItsDelay)
{
    auto global = DispatchQueue::global();
    DelayedRunLog log;
    // The main queue's timer hands the items over: keep it busy meanwhile.
    DispatchQueue::main()->async([] { QThread::msleep(100); });
    const std::vector<qint64> delaysMs = {150, 30, 90, 0, 30};
    for (size_t index = 0; index < delaysMs.size(); ++index)
        log.schedule(global, int(index), delaysMs[index]);
    ASSERT_TRUE(log.waitFor(delaysMs.size()));
    // Nothing runs twice: give a duplicate the time to show up.
    QTest::qWait(50);
    expectEachRanOnceOnTimeOnItsQueue(log.ran(), delaysMs.size());
}

TEST(DispatchQueue, ReleasingASerialQueueWhileItsWorkerWaitsOnTheMainQueueDoesNotBlock)
{
    std::atomic<bool> firstDone{false};
    std::atomic<bool> secondDone{false};
    std::atomic<bool> delayedDone{false};
    {
        auto queue = DispatchQueue::serial(QStringLiteral("test.release"));
        queue->async([&] {
            QThread::msleep(20);
            DispatchQueue::main()->sync([&] { firstDone = true; });
        });
        queue->async([&] { secondDone = true; });
        queue->asyncAfter(0.1, [&] { delayedDone = true; });
        // The last reference goes here, on the main thread, while the worker
        // is about to block on the main queue: this must return at once.
    }
    // Everything queued before the release still runs.
    ASSERT_TRUE(spinUntil([&] { return firstDone && secondDone && delayedDone; }));
}

TEST(DispatchQueue, AQueueReleasedFromInsideItsOwnWorkFinishesItsQueueAndItsThreadIsJoined)
{
    const auto threadsBefore = vorq::LibraryThreads::running(vorq::LibraryThreads::Stage::serialQueue);
    auto queue = DispatchQueue::serial(QStringLiteral("test.self.release"));
    EXPECT_EQ(vorq::LibraryThreads::running(vorq::LibraryThreads::Stage::serialQueue), threadsBefore + 1);
    auto holder = std::make_shared<std::shared_ptr<DispatchQueue>>(queue);
    std::atomic<bool> later{false};
    queue->async([holder] { holder->reset(); }); // the worker drops a reference
    queue->async([&] { later = true; });
    queue.reset(); // and the main thread the other
    ASSERT_TRUE(spinUntil([&] { return later.load(); }));
    EXPECT_TRUE(spinUntil([&] { return vorq::LibraryThreads::running(vorq::LibraryThreads::Stage::serialQueue) == threadsBefore; }));
}

TEST(DispatchQueue, GlobalQueueRunsOnPoolThreadsAndSyncRunsOnTheCaller)
{
    auto global = DispatchQueue::global();
    std::atomic<bool> current{false};
    std::atomic<QThread*> thread{nullptr};
    global->async([&] {
        current = global->isCurrent();
        thread = QThread::currentThread();
    });
    ASSERT_TRUE(spinUntil([&] { return thread.load() != nullptr; }));
    EXPECT_TRUE(current);
    EXPECT_NE(thread.load(), QThread::currentThread());
    EXPECT_FALSE(global->isCurrent());

    QThread* syncThread = nullptr;
    bool syncCurrent = false;
    global->sync([&] {
        syncThread = QThread::currentThread();
        syncCurrent = global->isCurrent();
    });
    EXPECT_EQ(syncThread, QThread::currentThread());
    EXPECT_TRUE(syncCurrent);
}

// Work still waiting on the main queue when the application object goes is
// dropped with it, after Qt has stopped its thread pool. Whatever the work's
// captures do as they go (queue more work on the global queue) must not
// crash the exit: the process's exit status is the check.
TEST(DispatchQueue, WorkDroppedWithTheApplicationMayStillUseTheGlobalQueue)
{
    struct UsesGlobalQueueWhenDropped {
        ~UsesGlobalQueueWhenDropped() { DispatchQueue::global()->async([] {}); }
    };
    auto held = std::make_shared<UsesGlobalQueueWhenDropped>();
    DispatchQueue::main()->async([held] {});
    // The main loop does not spin again in this test's process.
}

TEST(DispatchQueue, AThrowingItemIsLoggedAndTheQueueGoesOn)
{
    std::mutex mutex;
    QStringList lines;
    vorq::Log::setObserver([&](vorq::Log::Channel, vorq::LogLevel, const QString& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.append(line);
    });
    auto queue = DispatchQueue::serial(QStringLiteral("test.throw"));
    bool after = false;
    queue->async([] { throw std::runtime_error("boom"); });
    queue->sync([&] { after = true; });
    vorq::Log::setObserver({});
    EXPECT_TRUE(after);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().contains(QStringLiteral("test.throw")));
    EXPECT_TRUE(lines.first().contains(QStringLiteral("boom")));
}
