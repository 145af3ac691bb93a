/*
 * Records and applies audio-session calls. Each public setter packs its arguments into a Call, and
 * perform() runs it through the virtual apply() under the session mutex. The call is logged with
 * its outcome, and only on success does perform() update the remembered category, options or
 * active flag. The shared instance lives in a ProviderSlot that starts out holding a desktop
 * session.
 */
#include "platform/audio/AudioSession.h"

#include "platform/device/ProviderSlot.h"

namespace vorq {

QString toString(AudioSessionCategory category)
{
    switch (category) {
    case AudioSessionCategory::soloAmbient:
        return QStringLiteral("soloAmbient");
    case AudioSessionCategory::playback:
        return QStringLiteral("playback");
    }
    // Reached only for a value outside the declared enumerators.
    return {};
}

QString toString(AudioSessionCategoryOptions options)
{
    // Any value other than mixWithOthers prints as "none".
    return options == AudioSessionCategoryOptions::mixWithOthers ? QStringLiteral("mixWithOthers")
                                                                 : QStringLiteral("none");
}

QString toString(AudioSessionSetActiveOptions options)
{
    return options == AudioSessionSetActiveOptions::notifyOthersOnDeactivation
               ? QStringLiteral("notifyOthersOnDeactivation")
               : QStringLiteral("none");
}

AudioSessionError::AudioSessionError(const QString& description)
    : std::runtime_error(description.toStdString())
    , m_description(description)
{
}

QString AudioSession::Call::toString() const
{
    switch (kind) {
    case Kind::setCategory:
        return QStringLiteral("setCategory(%1)").arg(vorq::toString(category));
    case Kind::setCategoryWithOptions:
        return QStringLiteral("setCategory(%1, %2)").arg(vorq::toString(category), vorq::toString(categoryOptions));
    case Kind::setActive:
        return QStringLiteral("setActive(%1, %2)")
            .arg(active ? QStringLiteral("true") : QStringLiteral("false"), vorq::toString(activeOptions));
    }
    return {};
}

namespace {

ProviderSlot<AudioSession>& slot()
{
    // Starts out holding a plain AudioSession, whose apply() accepts every call.
    static ProviderSlot<AudioSession> instance(std::make_shared<AudioSession>());
    return instance;
}

} // namespace

AudioSession::AudioSession() = default;
AudioSession::~AudioSession() = default;

std::shared_ptr<AudioSession> AudioSession::sharedInstance()
{
    return slot().get();
}

void AudioSession::setSharedInstance(std::shared_ptr<AudioSession> session)
{
    slot().set(std::move(session));
}

void AudioSession::setCategory(AudioSessionCategory category)
{
    Call call;
    // categoryOptions keeps its default of none, so perform() resets the remembered options.
    call.kind = Call::Kind::setCategory;
    call.category = category;
    perform(call);
}

void AudioSession::setCategory(AudioSessionCategory category, AudioSessionCategoryOptions options)
{
    Call call;
    call.kind = Call::Kind::setCategoryWithOptions;
    call.category = category;
    call.categoryOptions = options;
    perform(call);
}

void AudioSession::setActive(bool active, AudioSessionSetActiveOptions options)
{
    Call call;
    call.kind = Call::Kind::setActive;
    call.active = active;
    call.activeOptions = options;
    perform(call);
}

// Takes the Call by value so that its succeeded flag can be set on this copy before it is
// recorded.
void AudioSession::perform(Call call)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    try {
        // apply() runs under the non-recursive mutex, so an override must not call back into this
        // session's members.
        apply(call);
    } catch (const AudioSessionError&) {
        call.succeeded = false;
        m_calls.append(call);
        throw;
    }
    call.succeeded = true;
    m_calls.append(call);
    // setActive(true, none) changes only the active flag; setCategory(playback) sets the category
    // to playback and the options to none.
    if (call.kind == Call::Kind::setActive) {
        m_active = call.active;
    } else {
        // Setting a category without options clears the options, as a new
        // category comes with its own defaults.
        m_category = call.category;
        m_options = call.categoryOptions;
    }
}

// The desktop version does nothing, so every call succeeds.
void AudioSession::apply(const Call&) {}

AudioSessionCategory AudioSession::category() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_category;
}

AudioSessionCategoryOptions AudioSession::categoryOptions() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_options;
}

bool AudioSession::isActive() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_active;
}

QList<AudioSession::Call> AudioSession::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Hands out a copy, taken under the lock.
    return m_calls;
}

} // namespace vorq
