#pragma once
// The four texts of the introduction screen, in Portuguese (Brazil) unless the
// host replaces them. Shared: the configuration keeps the very object handed to
// setTextConfiguration(), so later changes are seen by every later reader.
// Hosts set the texts; only the library reads them back.
//
// Thread safety: none of its own. Change it on the thread that runs the
// library's screens (the GUI thread), or before presenting the flow.

#include "VorqIosFaceRecon/FaceReconEnumerations.h"

#include <QString>

namespace vorq {

struct OnboardingOptionsReader;

class TextConfiguration {
public:
    // The four default texts.
    TextConfiguration();

    // Replaces the text named by `on`; the other three stay as they were. An
    // empty text is stored as given.
    void setCustomText(customLabel on, QString text);

private:
    // The library's reader, defined in models/FaceReconConfiguration_p.h.
    friend struct OnboardingOptionsReader;
    static QString TextConfiguration::*textNamed(customLabel label);

    QString m_onboardingTitle;
    QString m_onboardingFirstLabel;
    QString m_onboardingSecondLabel;
    QString m_onboardingThirdLabel;
};

} // namespace vorq
