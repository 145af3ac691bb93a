#pragma once
// Test helpers for code that talks to the local face service: a
// configuration with test values, a recorder of what an HttpHelper's closures
// received (thread-safe; the closures run on the HTTP session's queue), and a
// loopback port on which nothing listens.
#include "VorqIosFaceRecon/VorqIosFaceRecognitionConfiguration.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/http/HttpSession.h"
#include "utils/FaceRecognitionApiConnector.h"

#include <QTcpServer>
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace vorq::test {

inline std::shared_ptr<VorqIosFaceRecognitionConfiguration>
makeConfiguration(VorqIosFaceRecognitionEnvironment environment = VorqIosFaceRecognitionEnvironment::Sandbox,
                  const QString& mobileToken = QStringLiteral("token-123"),
                  std::optional<QString> sessionId = QStringLiteral("session-42"))
{
    return std::make_shared<VorqIosFaceRecognitionConfiguration>(
        environment, mobileToken, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, std::nullopt, AudioConfiguration::Disable, sessionId, LogLevel::error);
}

struct ClosureCall {
    bool success = false;
    std::optional<QByteArray> body;
    std::optional<qint64> status;
    bool onSessionQueue = false;
    bool onMainThread = false;
};

// Builds HttpHelpers whose closures record their calls.
class HelperRecorder {
public:
    std::shared_ptr<HttpHelper> helper()
    {
        auto state = m_state;
        return std::make_shared<HttpHelper>(
            [state](std::optional<QByteArray> body) { state->add({true, std::move(body), std::nullopt}); },
            [state](std::optional<QByteArray> body, std::optional<qint64> status) {
                state->add({false, std::move(body), status});
            });
    }

    // The first call, waiting for it up to `timeoutMs`.
    std::optional<ClosureCall> wait(int timeoutMs = 20000)
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        if (!m_state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                       [&] { return !m_state->calls.empty(); }))
            return std::nullopt;
        return m_state->calls.front();
    }

    size_t calls() const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->calls.size();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<ClosureCall> calls;
        void add(ClosureCall call)
        {
            call.onSessionQueue = HttpSession::shared().queue()->isCurrent();
            call.onMainThread = DispatchQueue::main()->isCurrent();
            {
                std::lock_guard<std::mutex> lock(mutex);
                calls.push_back(std::move(call));
            }
            changed.notify_all();
        }
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Runs one connector operation with a fresh recorder and waits for the closure
// that its answer reaches.
inline ClosureCall sendAndWait(
    const std::function<void(FaceRecognitionApiConnector&, std::shared_ptr<HttpHelper>)>& operation)
{
    HelperRecorder recorder;
    FaceRecognitionApiConnector connector;
    operation(connector, recorder.helper());
    const std::optional<ClosureCall> call = recorder.wait();
    EXPECT_TRUE(call) << "no closure was called";
    return call.value_or(ClosureCall{});
}

// A loopback port on which nothing listens.
inline quint16 closedLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace vorq::test
