#pragma once
// The demo's standard output, one line per event, safe from any thread:
//   demo: <event> key=value ...   progress, stable for scripts to read
//   {..."outcome": ...}           the outcome of a run, one JSON line
// Diagnostics of the demo itself (bad input, an unreachable service) go to
// standard error as one line starting with "demo: error: ".

#include <QJsonObject>
#include <QString>

namespace demo {

void progress(const QString& event, const QString& details = {});
void outcome(const QJsonObject& outcome);
void errorLine(const QString& message);

} // namespace demo
