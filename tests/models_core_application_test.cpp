// A configuration built in a process that has only a QCoreApplication (a tool
// or service host without a GUI). Qt's font database aborts the process when
// asked for a font there, so the system_font choice must not ask it.
//
// Runs as its own process: the GoogleTest executables all start a QApplication.

#include "VorqIosFaceRecon/VorqIosFaceRecognitionConfiguration.h"
#include "models/FaceReconConfiguration_p.h"

#include <QCoreApplication>
#include <cstdio>

using namespace vorq;

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const VorqIosFaceRecognitionConfiguration configuration(
        VorqIosFaceRecognitionEnvironment::Sandbox, QStringLiteral("token"), std::nullopt, std::nullopt,
        FontFamily::system_font, std::nullopt, std::nullopt, std::nullopt, AudioConfiguration::Enable, std::nullopt,
        std::nullopt);
    const ConfigurationFields& f = fields(configuration);
    if (!f.fontFamily || !f.fontFamily->isEmpty() || !f.customFontEnabled) {
        std::fprintf(stderr, "expected an empty system font name with customFontEnabled, got \"%s\" %d\n",
                     f.fontFamily ? qPrintable(*f.fontFamily) : "(absent)", int(f.customFontEnabled));
        return 1;
    }
    return 0;
}
