#pragma once
// A custom picture for the introduction screen. Shared: the configuration keeps
// the very object handed to setVisualConfiguration(), so later changes made
// through setOnboarding() are seen by every later reader.
//
// Thread safety: none of its own. Change it on the thread that runs the
// library's screens (the GUI thread), or before presenting the flow.

#include <QString>
#include <QtGlobal>

namespace vorq {

class VisualConfiguration {
public:
    // The empty path and width 0: the introduction screen keeps its own picture.
    VisualConfiguration() = default;

    // Stores both values as given; neither is checked (a path that names no
    // file or a negative width shows where the introduction screen uses them).
    void setOnboarding(QString onboardingFilePath, qint64 onboardingWidth);

    // Read by the introduction screen. Hosts set them through setOnboarding().
    QString onboardingFilePath;
    qint64 onboardingWidth = 0;
};

} // namespace vorq
