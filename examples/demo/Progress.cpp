/*
 * Formats the demo's progress, outcome and error lines and writes each one through writeLine.
 * writeLine holds one function-local mutex across the write, the newline and the flush, so lines
 * from several threads never interleave.
 */
#include "Progress.h"

#include <QJsonDocument>

#include <cstdio>
#include <mutex>

namespace demo {
namespace {

std::mutex& outputMutex()
{
    static std::mutex mutex;
    return mutex;
}

void writeLine(FILE* stream, const QByteArray& line)
{
    std::lock_guard<std::mutex> lock(outputMutex());
    std::fwrite(line.constData(), 1, size_t(line.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

} // namespace

void progress(const QString& event, const QString& details)
{
    // Empty details add no space, so the line ends at the event name, as in "demo: service".
    writeLine(stdout, (QStringLiteral("demo: ") + event + (details.isEmpty() ? QString() : QLatin1Char(' ') + details))
                          .toUtf8());
}

void outcome(const QJsonObject& outcome)
{
    writeLine(stdout, QJsonDocument(outcome).toJson(QJsonDocument::Compact));
}

void errorLine(const QString& message)
{
    writeLine(stderr, (QStringLiteral("demo: error: ") + message).toUtf8());
}

} // namespace demo
