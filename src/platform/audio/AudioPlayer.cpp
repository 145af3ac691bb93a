#include "platform/audio/AudioPlayer.h"

#include <QAudioOutput>
#include <QFile>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QThread>

namespace vorq {

namespace {

// Recognises the audio containers a sound file comes in by their first bytes,
// so that a file that is no sound fails when the player is made rather than
// later, silently, inside the media pipeline.
bool looksLikeAudio(const QByteArray& head)
{
    auto at = [&](int offset, const char* magic) {
        return head.mid(offset, int(qstrlen(magic))) == QByteArray(magic);
    };
    if (head.size() < 4)
        return false;
    if (at(0, "ID3") || at(0, "fLaC") || at(0, "OggS") || at(0, "caff"))
        return true;
    if (at(0, "RIFF") && at(8, "WAVE"))
        return true;
    if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC")))
        return true;
    if (at(4, "ftyp"))
        return true;
    const auto b0 = quint8(head[0]), b1 = quint8(head[1]), b2 = quint8(head[2]);
    // MPEG audio frame header: 11 sync bits, a known layer, a usable bitrate
    // and sample rate.
    if (b0 == 0xFF && (b1 & 0xE0) == 0xE0) {
        const int layer = (b1 >> 1) & 0x3;
        const int bitrate = (b2 >> 4) & 0xF;
        const int sampleRate = (b2 >> 2) & 0x3;
        if (layer != 0 && bitrate != 0xF && sampleRate != 0x3)
            return true;
        // ADTS (AAC): sync bits and layer 0.
        if ((b1 & 0xF6) == 0xF0)
            return true;
    }
    return false;
}

} // namespace

AudioPlayer::AudioPlayer() = default;

AudioPlayer::~AudioPlayer()
{
    if (!m_player)
        return;
    if (m_player->thread() == QThread::currentThread())
        delete m_player;
    else
        m_player->deleteLater();
}

std::shared_ptr<AudioPlayer> AudioPlayer::create(const QUrl& fileUrl, QString* error)
{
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
    if (!looksLikeAudio(file.read(16)))
        return fail(QStringLiteral("AudioPlayer: \"%1\" is not an audio file the player can read").arg(path));
    file.close();

    auto player = std::make_shared<AudioPlayer>();
    player->m_url = fileUrl;
    player->m_player = new QMediaPlayer;
    player->m_player->setAudioOutput(new QAudioOutput(player->m_player));
    player->m_player->setSource(fileUrl);
    if (error)
        error->clear();
    return player;
}

bool AudioPlayer::play()
{
    ++m_playCount;
    if (!m_player)
        return false;
    m_player->play();
    return true;
}

} // namespace vorq
