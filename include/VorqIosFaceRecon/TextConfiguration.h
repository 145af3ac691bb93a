#pragma once
// The four texts of the introduction screen, in Portuguese (Brazil) unless the
// host replaces them. Shared: the configuration keeps the very object handed to
// setTextConfiguration(), so later changes are seen by every later reader.
//
// Thread safety: none of its own. Change it on the thread that runs the
// library's screens (the GUI thread), or before presenting the flow.

#include "VorqIosFaceRecon/FaceReconEnumerations.h"

#include <QString>

namespace vorq {

class TextConfiguration {
public:
    // The four default texts.
    TextConfiguration();

    // Replaces the text named by `on`; the other three stay as they were. An
    // empty text is stored as given.
    void setCustomText(customLabel on, QString text);

    // Read by the introduction screen. Hosts set them through setCustomText().
    QString onboardingTitle;
    QString onboardingFirstLabel;
    QString onboardingSecondLabel;
    QString onboardingThirdLabel;
};

} // namespace vorq
