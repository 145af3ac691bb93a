#pragma once
// A custom picture for the introduction screen. Shared: the configuration keeps
// the very object handed to setVisualConfiguration(), so later changes made
// through setOnboarding() are seen by every later reader. Hosts set the
// picture; only the library reads it back.
//
// Thread safety: none of its own. Change it on the thread that runs the
// library's screens (the GUI thread), or before presenting the flow.

#include <QString>
#include <QtGlobal>

namespace vorq {

struct OnboardingOptionsReader;

class VisualConfiguration {
public:
    // The empty path and width 0: the introduction screen keeps its own picture.
    VisualConfiguration() = default;

    // Stores both values as given; neither is checked (a path that names no
    // file or a negative width shows where the introduction screen uses them).
    void setOnboarding(QString onboardingFilePath, qint64 onboardingWidth);

private:
    // The library's reader, defined in models/FaceReconConfiguration_p.h.
    friend struct OnboardingOptionsReader;

    QString m_onboardingFilePath;
    qint64 m_onboardingWidth = 0;
};

} // namespace vorq
