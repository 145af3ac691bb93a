#pragma once
// Plays one sound file: the spoken prompts of the liveness challenge.
//
// A player is made for one file and checks it at once: create() fails, with
// a readable error text, when the URL is not a local file, the file is
// missing or unreadable, or it is not in an audio format the player reads
// (MPEG audio such as mp3, WAV, AIFF, FLAC, Ogg, MP4/M4A audio, CAF; told by
// the file's first bytes). Playback itself runs through QMediaPlayer on the
// system's default audio output; on a machine without an audio device the
// media still loads and plays silently to its end.
//
// An empty player (the default constructor) has no file and plays nothing.
//
// Test support: url() and playCount() tell which file a player was made for
// and how often play() was called on it.
//
// Thread safety: create, play and the readers belong to the thread that made
// the player (the GUI thread; QMediaPlayer needs its event loop). The last
// reference may be dropped on any thread: the media player is then released
// on its own thread.

#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <memory>

class QMediaPlayer;

namespace vorq {

class AudioPlayer {
public:
    // An empty player: no file, play() does nothing.
    AudioPlayer();
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // A player for the sound file at `fileUrl`, or null with `error` (when
    // given) set to what went wrong.
    static std::shared_ptr<AudioPlayer> create(const QUrl& fileUrl, QString* error);

    // Starts playback from where it stands (the start, for a new player).
    // Answers whether there was anything to play.
    bool play();

    QUrl url() const { return m_url; }
    qint64 playCount() const { return m_playCount; }
    bool playWasCalled() const { return m_playCount > 0; }

    // The media player behind it; null for an empty player.
    QMediaPlayer* mediaPlayer() const { return m_player; }

private:
    QUrl m_url;
    QMediaPlayer* m_player = nullptr; // owns its QAudioOutput
    qint64 m_playCount = 0;
};

} // namespace vorq
