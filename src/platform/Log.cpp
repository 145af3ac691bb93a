/*
 * Filters log lines by severity, then writes them to standard output or standard error while
 * holding one process-wide mutex. The same lock covers the observer call, so output and observer
 * notifications keep a single order. The mutex and the observer are heap statics that are never
 * freed.
 */
#include "platform/Log.h"

#include <QDateTime>
#include <cstdio>
#include <mutex>

namespace vorq::Log {
namespace {

std::mutex& outputMutex()
{
    // Never destroyed: a late thread may still write a line while the process exits.
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

Observer& observer()
{
    static Observer* const instance = new Observer;
    return *instance;
}

// A line that fails the filter takes no lock and never reaches the observer.
void write(Channel channel, LogLevel configured, LogLevel severity, const QString& line)
{
    if (!passes(configured, severity))
        return;
    std::lock_guard<std::mutex> lock(outputMutex());
    const QByteArray text = line.toUtf8();
    if (channel == Channel::Console) {
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    } else {
        // The stamp uses local time from QDateTime::currentDateTime.
        const QByteArray stamp = QDateTime::currentDateTime()
                                     .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                                     .toUtf8();
        std::fprintf(stderr, "%s VorqIosFaceRecon: ", stamp.constData());
        std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    if (observer())
        observer()(channel, severity, line);
}

} // namespace

bool passes(LogLevel configured, LogLevel severity)
{
    // Compares the enumerators' integer values, so this works only while LogLevel is declared in
    // rising severity; with debug configured, warn passes and trace does not.
    return static_cast<int>(severity) >= static_cast<int>(configured);
}

void print(LogLevel configured, LogLevel severity, const QString& line)
{
    write(Channel::Console, configured, severity, line);
}

void system(LogLevel configured, LogLevel severity, const QString& line)
{
    write(Channel::SystemLog, configured, severity, line);
}

// Taking the output lock means the observer is never swapped while a line is being handed to it.
void setObserver(Observer newObserver)
{
    std::lock_guard<std::mutex> lock(outputMutex());
    observer() = std::move(newObserver);
}

} // namespace vorq::Log
