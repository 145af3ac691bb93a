#pragma once
// The host's set-up of a capture run.
//
// Build one after the QApplication exists: the system_font choice asks Qt for
// the system font, and without a GUI application it stores an empty font name
// (the screens then use Qt's default font). Hold it as std::shared_ptr and hand
// it to the entry controller. It is one shared object for the whole flow:
// never copied, read by every screen, the liveness analysis and the service
// client at the moment they need a value. Only the initializer, the four
// setters and sdk_version are the host's; the other settings cannot be read
// back.
//
// Thread safety: none of its own and no locks. Call the setters and change
// sdk_version on the GUI thread; a setter called while a run goes on takes
// effect at the next read of that setting (for example the next challenge
// request reads the document number and the validation switch anew).

#include "VorqIosFaceRecon/FaceReconEnumerations.h"
#include "VorqIosFaceRecon/TextConfiguration.h"
#include "VorqIosFaceRecon/VisualConfiguration.h"

#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

namespace vorq {

struct ConfigurationFields;

// Thrown by a setter that is handed no object.
class ConfigurationError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class VorqIosFaceRecognitionConfiguration {
public:
    // Every argument is to be passed; optional ones may be std::nullopt:
    // - fontFamily: absent means open_sans (the screens keep their own fonts);
    // - showIntroductionScreens, showSuccessScreen, activeFaceLiveness: absent
    //   means false, true and false;
    // - sessionId: absent means "idNotSent"; a text longer than 255
    //   user-perceived characters is cut to its first 255, with a warning line
    //   on standard output;
    // - logLevel: absent means debug.
    // The mobile token, the colours and the session identifier are taken as
    // given, unchecked. It never fails.
    VorqIosFaceRecognitionConfiguration(VorqIosFaceRecognitionEnvironment environment,
                                        QString mobileToken,
                                        std::optional<QString> backgroundColor,
                                        std::optional<QString> fontColor,
                                        std::optional<FontFamily> fontFamily,
                                        std::optional<bool> showIntroductionScreens,
                                        std::optional<bool> showSuccessScreen,
                                        std::optional<bool> activeFaceLiveness,
                                        AudioConfiguration audioConfiguration,
                                        std::optional<QString> sessionId,
                                        std::optional<LogLevel> logLevel);
    ~VorqIosFaceRecognitionConfiguration();

    VorqIosFaceRecognitionConfiguration(const VorqIosFaceRecognitionConfiguration&) = delete;
    VorqIosFaceRecognitionConfiguration& operator=(const VorqIosFaceRecognitionConfiguration&) = delete;

    // Keeps the object itself, not a copy. Throws ConfigurationError for a null
    // pointer and keeps the current object then.
    void setVisualConfiguration(std::shared_ptr<VisualConfiguration> visualConfiguration);
    void setTextConfiguration(std::shared_ptr<TextConfiguration> textConfiguration);

    // Sent with every later challenge request; empty until set.
    void setDocumentNumber(QString documentNumber);
    // Sent with every later challenge request; false until set.
    void setValidation(bool useValidation);

    // The library version reported to the service; whatever the host stores
    // here is what the service client sends.
    QString sdk_version;

private:
    friend const ConfigurationFields& fields(const VorqIosFaceRecognitionConfiguration& configuration);
    friend ConfigurationFields& mutableFields(VorqIosFaceRecognitionConfiguration& configuration);

    std::unique_ptr<ConfigurationFields> d;
};

} // namespace vorq
