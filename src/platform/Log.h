#pragma once
// Console lines and the system log.
//
// Two channels: print() writes a console line to standard output, system()
// writes a system-log line to standard error, prefixed with a timestamp. The
// line is written as given, never expanded as a format.
//
// Filtering: every line carries a severity. A line is written when its
// severity is at or above the level that the host configured (trace < debug <
// log < info < warn < error); the default level, debug, lets every line of the
// library through except trace lines.
//
// Thread safety: callable from any thread; lines never interleave.

#include "VorqIosFaceRecon/FaceReconEnumerations.h"

#include <QString>
#include <functional>

namespace vorq::Log {

enum class Channel { Console, SystemLog };

bool passes(LogLevel configured, LogLevel severity);

void print(LogLevel configured, LogLevel severity, const QString& line);
void system(LogLevel configured, LogLevel severity, const QString& line);

// Test support: sees every line that passes the filter, after it is written.
// It runs on the writing thread while the output lock is held, so lines reach
// it in the order they were written; it must not write log lines itself.
using Observer = std::function<void(Channel channel, LogLevel severity, const QString& line)>;
void setObserver(Observer observer);

} // namespace vorq::Log
