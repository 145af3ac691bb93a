/*
 * Checks what Log::print and Log::system actually write to the process's standard output and
 * standard error by pointing those file descriptors at temporary files while a test body runs.
 * CapturedStream swaps one descriptor and puts it back. captured() wraps one around stdout and one
 * around stderr and returns both texts. The tests pin which stream each call uses, the timestamped
 * prefix of system lines, filtering by level, the warning a too-long sessionId gives while a
 * configuration is built, and that lines written from several threads never interleave.
 */
#include "VorqIosFaceRecon/VorqIosFaceRecognitionConfiguration.h"
#include "platform/Log.h"

#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <unistd.h>

using namespace vorq;

namespace {

// Sends what the process writes to `stream` (stdout or stderr) into a file
// while it lives, so a test sees the real output, not only what an observer
// was told.
class CapturedStream {
public:
    explicit CapturedStream(FILE* stream)
        : m_stream(stream)
        , m_fd(fileno(stream))
    {
        // Flushes first so output buffered before the capture still reaches the original
        // destination rather than the file.
        std::fflush(m_stream);
        m_file = std::tmpfile();
        // Keeps a duplicate of the original descriptor so restore() can put it back; dup2 then
        // points the descriptor at the file, so both FILE* writes and raw writes to the descriptor
        // land there.
        m_saved = dup(m_fd);
        dup2(fileno(m_file), m_fd);
    }
    ~CapturedStream() { restore(); }

    // Can only be read once capture ends, which is why it restores first: restoring flushes the
    // last buffered bytes into the file before reading from its start.
    QByteArray text()
    {
        restore();
        std::rewind(m_file);
        QByteArray captured;
        char buffer[4096];
        // Reads in 4096-byte chunks until fread returns 0.
        for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, m_file)) > 0;)
            captured.append(buffer, qsizetype(read));
        return captured;
    }

private:
    void restore()
    {
        // m_saved of -1 marks the stream as already restored, so the destructor after text() does
        // nothing and the descriptor is not switched twice.
        if (m_saved < 0)
            return;
        // Flushed before switching back so bytes still buffered for the stream end up in the file
        // and not on the real output.
        std::fflush(m_stream);
        dup2(m_saved, m_fd);
        close(m_saved);
        m_saved = -1;
    }

    FILE* m_stream;
    int m_fd;
    FILE* m_file = nullptr;
    int m_saved = -1;
};

struct Output {
    QByteArray out;
    QByteArray err;
};

template <typename Body>
Output captured(Body body)
{
    // Both descriptors are back on their real outputs once text() has been called for each, so the
    // destructors that run afterwards have nothing left to undo.
    CapturedStream err(stderr);
    CapturedStream out(stdout);
    body();
    Output output;
    output.out = out.text();
    output.err = err.text();
    return output;
}

// A system line is a date and time with milliseconds, the "VorqIosFaceRecon: " tag, the message
// (group 1), then one newline ending the text; DotMatchesEverythingOption lets the message span
// embedded newlines.
const QRegularExpression systemLogLine(
    QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} VorqIosFaceRecon: (.*)\n$)"),
    QRegularExpression::DotMatchesEverythingOption);

} // namespace

TEST(Log, consoleLinesGoToStandardOutputAndSystemLinesToStandardError)
{
    // The message holds printf-style directives and a non-ASCII letter, so the expected bytes
    // prove it is written literally and as UTF-8.
    const Output console = captured([] { Log::print(LogLevel::debug, LogLevel::info, QStringLiteral("olá %s %n")); });
    EXPECT_EQ(console.out, QByteArray("olá %s %n\n")) << "written as given, never expanded as a format";
    EXPECT_TRUE(console.err.isEmpty()) << console.err.toStdString();

    const Output system = captured([] { Log::system(LogLevel::debug, LogLevel::error, QStringLiteral("disk full")); });
    EXPECT_TRUE(system.out.isEmpty()) << system.out.toStdString();
    const auto match = systemLogLine.match(QString::fromUtf8(system.err));
    ASSERT_TRUE(match.hasMatch()) << system.err.toStdString();
    EXPECT_EQ(match.captured(1), QStringLiteral("disk full"));
}

TEST(Log, linesBelowTheConfiguredLevelAreNotWritten)
{
    struct Case {
        LogLevel configured;
        LogLevel severity;
        bool written;
    };
    // A line is written only when its severity is at least the configured level: debug drops
    // trace, warn drops info but keeps warn and error, error drops warn, trace keeps trace.
    const Case cases[] = {
        {LogLevel::debug, LogLevel::trace, false}, {LogLevel::debug, LogLevel::debug, true},
        {LogLevel::warn, LogLevel::info, false},   {LogLevel::warn, LogLevel::warn, true},
        {LogLevel::warn, LogLevel::error, true},   {LogLevel::error, LogLevel::warn, false},
        {LogLevel::trace, LogLevel::trace, true},
    };
    for (const Case& c : cases) {
        const Output output = captured([&] {
            Log::print(c.configured, c.severity, QStringLiteral("console"));
            Log::system(c.configured, c.severity, QStringLiteral("system"));
        });
        const std::string name = toString(c.configured).toStdString() + " lets " + toString(c.severity).toStdString();
        // print and system follow the same rule, so each case expects both streams empty or both
        // written.
        EXPECT_EQ(output.out.isEmpty(), !c.written) << name;
        EXPECT_EQ(output.err.isEmpty(), !c.written) << name;
    }
}

TEST(Log, sessionIdentifierWarningIsOneLineOnStandardOutput)
{
    const Output output = captured([] {
        // 256 characters is one over the limit, so building the configuration must warn once and
        // write nothing on standard error.
        VorqIosFaceRecognitionConfiguration configuration(
            VorqIosFaceRecognitionEnvironment::Sandbox, QStringLiteral("token"), std::nullopt, std::nullopt,
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, AudioConfiguration::Enable,
            QStringLiteral("s").repeated(256), std::nullopt);
    });
    EXPECT_EQ(output.out,
              QByteArray("[WARN] sessionId must be at most 255 characters, considering only first 255 characters\n"));
    EXPECT_TRUE(output.err.isEmpty()) << output.err.toStdString();
}

TEST(Log, linesFromSeveralThreadsStayWhole)
{
    constexpr int threads = 4;
    constexpr int linesPerThread = 200;
    // 4 threads each write 200 lines to each stream, so each stream must hold exactly 800 lines;
    // the 300-character payload makes a torn or interleaved line easy to see.
    const QString payload = QStringLiteral("x").repeated(300);
    const Output output = captured([&] {
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([&, t] {
                for (int i = 0; i < linesPerThread; ++i) {
                    Log::print(LogLevel::debug, LogLevel::info, QString::number(t) + payload);
                    Log::system(LogLevel::debug, LogLevel::info, QString::number(t) + payload);
                }
            });
        }
        for (auto& writer : writers)
            writer.join();
    });
    const QStringList consoleLines = QString::fromUtf8(output.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(consoleLines.size(), threads * linesPerThread);
    for (const QString& line : consoleLines)
        ASSERT_TRUE(line.size() == payload.size() + 1 && line.endsWith(payload)) << line.toStdString();
    const QStringList systemLines = QString::fromUtf8(output.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(systemLines.size(), threads * linesPerThread);
    for (const QString& line : systemLines)
        ASSERT_TRUE(systemLogLine.match(line + QLatin1Char('\n')).hasMatch() && line.endsWith(payload))
            << line.toStdString();
}
