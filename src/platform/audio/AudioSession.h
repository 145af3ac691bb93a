#pragma once
// The process's shared audio session: how the library's sounds mix with
// other audio, and whether the session is active.
//
// Every call can fail with a readable error (AudioSessionError). The session
// remembers the state that the calls which succeeded left, and records every
// call with its outcome. The desktop session, sharedInstance() unless a host
// or a test installs another, accepts every call: a Linux desktop has no
// per-application audio policy to set, and the mixing of streams is the
// sound server's. A backend that talks to a real audio policy overrides
// apply().
//
// Thread safety: every member may be called from any thread; calls are
// serialised, so the record keeps their order.

#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace vorq {

enum class AudioSessionCategory { soloAmbient, playback };
enum class AudioSessionCategoryOptions : unsigned { none = 0, mixWithOthers = 1 };
enum class AudioSessionSetActiveOptions : unsigned { none = 0, notifyOthersOnDeactivation = 1 };

QString toString(AudioSessionCategory category);
QString toString(AudioSessionCategoryOptions options);
QString toString(AudioSessionSetActiveOptions options);

class AudioSessionError : public std::runtime_error {
public:
    explicit AudioSessionError(const QString& description);
    // The error's standard description, for a console line.
    QString description() const { return m_description; }

private:
    QString m_description;
};

class AudioSession {
public:
    struct Call {
        enum class Kind { setCategory, setCategoryWithOptions, setActive };
        Kind kind = Kind::setCategory;
        AudioSessionCategory category = AudioSessionCategory::soloAmbient;
        AudioSessionCategoryOptions categoryOptions = AudioSessionCategoryOptions::none;
        bool active = false;
        AudioSessionSetActiveOptions activeOptions = AudioSessionSetActiveOptions::none;
        bool succeeded = false; // in calls(): whether apply() accepted it

        // "setCategory(playback)", "setCategory(playback, mixWithOthers)",
        // "setActive(true, none)".
        QString toString() const;
    };

    AudioSession();
    virtual ~AudioSession();
    AudioSession(const AudioSession&) = delete;
    AudioSession& operator=(const AudioSession&) = delete;

    // The session the library uses; never null.
    static std::shared_ptr<AudioSession> sharedInstance();
    // Installs a session; null restores the desktop session.
    static void setSharedInstance(std::shared_ptr<AudioSession> session);

    // Each throws AudioSessionError when the backend refuses the call; the
    // state is then unchanged.
    void setCategory(AudioSessionCategory category);
    void setCategory(AudioSessionCategory category, AudioSessionCategoryOptions options);
    void setActive(bool active, AudioSessionSetActiveOptions options);

    AudioSessionCategory category() const;
    AudioSessionCategoryOptions categoryOptions() const;
    bool isActive() const;
    // Every call so far, in order, with its outcome.
    QList<Call> calls() const;

protected:
    // Applies one call or throws AudioSessionError. The desktop accepts all.
    virtual void apply(const Call& call);

private:
    void perform(Call call);

    mutable std::mutex m_mutex;
    AudioSessionCategory m_category = AudioSessionCategory::soloAmbient;
    AudioSessionCategoryOptions m_options = AudioSessionCategoryOptions::none;
    bool m_active = false;
    QList<Call> m_calls;
};

} // namespace vorq
