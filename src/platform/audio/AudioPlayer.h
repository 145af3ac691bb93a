#pragma once
// Plays one sound file: the spoken prompts of the liveness challenge.
//
// A player is made for one file and checks it at once: create() fails, with
// a readable error text, when the URL is not a local file, the file is
// missing or unreadable, or it is not MPEG audio (mp3), told by the file's
// first bytes.
//
// Playing never waits on the audio stack: play() hands the file to the
// process's sound thread (SoundOutput), which decodes each file once and
// plays the samples through the sound server. On a machine without a sound
// server, or with one that does not answer in time, a prompt plays
// silently; that is not a failure. A file that
// passes the first-bytes check but cannot be decoded plays nothing: the
// sound thread logs why, and playbackState()/playbackError() tell it.
// Dropping the player stops its sound.
//
// An empty player (the default constructor) has no file and plays nothing.
//
// Test support: url() and playCount() tell which file a player was made for
// and how often play() was called on it.
//
// Thread safety: create may run on any thread. play() and the readers may be
// called from any thread, but not at once on one player. The last reference
// may be dropped on any thread.

#include "platform/audio/SoundOutput.h"

#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <memory>

namespace vorq {

class AudioPlayer {
public:
    using PlaybackState = SoundOutput::State;

    // An empty player: no file, play() does nothing.
    AudioPlayer();
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // A player for the sound file at `fileUrl`, or null with `error` (when
    // given) set to what went wrong.
    static std::shared_ptr<AudioPlayer> create(const QUrl& fileUrl, QString* error);

    // Starts playback from the start, or lets it go on when it is already
    // sounding; returns at once. Answers whether there was anything to play.
    bool play();

    QUrl url() const { return m_url; }
    qint64 playCount() const { return m_playCount; }
    bool playWasCalled() const { return m_playCount > 0; }

    // Where the latest play() stands on the sound thread, and why it failed
    // when it did. An empty player stays notPlayed.
    PlaybackState playbackState() const;
    QString playbackError() const;

private:
    QUrl m_url;
    std::shared_ptr<SoundOutput::Voice> m_voice; // null for an empty player
    qint64 m_playCount = 0;
};

} // namespace vorq
