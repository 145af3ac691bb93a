/*
 * Checks a sound file up front, then hands playback to SoundOutput through a per-player Voice,
 * which carries the playback state and any error back from the sound thread.
 */
#include "platform/audio/AudioPlayer.h"

#include "platform/audio/SoundDecoder.h"

#include <QFile>
#include <QFileInfo>

namespace vorq {

AudioPlayer::AudioPlayer() = default;

AudioPlayer::~AudioPlayer()
{
    // Returns the voice to SoundOutput when the player goes away, which is how dropping the player
    // stops its sound.
    SoundOutput::release(m_voice);
}

std::shared_ptr<AudioPlayer> AudioPlayer::create(const QUrl& fileUrl, QString* error)
{
    // Sets the error text only when a pointer was given, and returns a null player.
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return std::shared_ptr<AudioPlayer>();
    };
    if (!fileUrl.isValid() || !fileUrl.isLocalFile())
        return fail(QStringLiteral("AudioPlayer: \"%1\" is not a file URL").arg(fileUrl.toString()));
    const QString path = fileUrl.toLocalFile();
    QFileInfo info(path);
    if (!info.exists())
        return fail(QStringLiteral("AudioPlayer: cannot open \"%1\": no such file").arg(path));
    if (!info.isFile())
        return fail(QStringLiteral("AudioPlayer: cannot open \"%1\": not a file").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("AudioPlayer: cannot open \"%1\": %2").arg(path, file.errorString()));
    // A file that is no sound fails here, where the caller can report it,
    // rather than later and silently on the sound thread.
    if (!looksLikeMpegAudio(file.read(16)))
        return fail(QStringLiteral("AudioPlayer: \"%1\" is not an audio file the player can read (MPEG audio, such as mp3)")
                        .arg(path));

    auto player = std::make_shared<AudioPlayer>();
    player->m_url = fileUrl;
    player->m_voice = std::make_shared<SoundOutput::Voice>();
    // A successful create clears a reused error string, so it keeps no stale message.
    if (error)
        error->clear();
    return player;
}

bool AudioPlayer::play()
{
    // The count goes up on every call, even on an empty player that plays nothing.
    ++m_playCount;
    if (!m_voice)
        return false;
    SoundOutput::play(m_voice, m_url.toLocalFile());
    return true;
}

AudioPlayer::PlaybackState AudioPlayer::playbackState() const
{
    return m_voice ? m_voice->state() : PlaybackState::notPlayed;
}

QString AudioPlayer::playbackError() const
{
    return m_voice ? m_voice->errorString() : QString();
}

} // namespace vorq
