// Work queues: order, thread hand-over, sync in both directions, delays, and
// releasing a serial queue while its worker waits on the main queue.
#include "platform/Log.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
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

TEST(DispatchQueue, AsyncAfterRunsInDeadlineOrderAndNotBeforeItsDelay)
{
    struct Case {
        const char* name;
        std::function<std::shared_ptr<DispatchQueue>()> make;
    };
    const std::vector<Case> cases = {
        {"main", [] { return DispatchQueue::main(); }},
        {"serial", [] { return DispatchQueue::serial(QStringLiteral("test.after")); }},
        {"global", [] { return DispatchQueue::global(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto queue = c.make();
        std::mutex mutex;
        std::vector<int> order;
        std::vector<qint64> elapsed;
        QElapsedTimer clock;
        clock.start();
        for (int delayMs : {150, 30, 90}) {
            queue->asyncAfter(delayMs / 1000.0, [&, delayMs] {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(delayMs);
                elapsed.push_back(clock.elapsed());
            });
        }
        ASSERT_TRUE(spinUntil([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return order.size() == 3;
        }));
        EXPECT_EQ(order, (std::vector<int>{30, 90, 150}));
        for (size_t i = 0; i < order.size(); ++i)
            EXPECT_GE(elapsed[i], order[i] - 2) << "ran before its delay";
    }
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

TEST(DispatchQueue, AQueueReleasedFromInsideItsOwnWorkFinishesItsQueue)
{
    auto queue = DispatchQueue::serial(QStringLiteral("test.self.release"));
    auto holder = std::make_shared<std::shared_ptr<DispatchQueue>>(queue);
    std::atomic<bool> later{false};
    queue->async([holder] { holder->reset(); }); // the worker drops a reference
    queue->async([&] { later = true; });
    queue.reset(); // and the main thread the other
    ASSERT_TRUE(spinUntil([&] { return later.load(); }));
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
