#pragma once
// Turns an MPEG audio file (mp3, and MPEG layer I/II) into 16-bit PCM in
// memory, with libmpg123.
//
// The prompts are a second or two long, so the whole sound is decoded at once
// and then played from memory: playback then needs no media pipeline, no
// parser threads and no locks shared with them.
//
// Thread safety: decodeMpegAudio() may run on any thread, several at once; a
// DecodedSound is immutable once made.

#include <QByteArray>
#include <QString>

namespace vorq {

struct DecodedSound {
    int sampleRate = 0;  // the file's own, in frames per second
    int channelCount = 0;
    QByteArray pcm;      // interleaved signed 16-bit samples in the machine's byte order, whole frames only

    int bytesPerFrame() const { return channelCount * 2; }
    qint64 durationMs() const;
};

// The first bytes of an MPEG audio file: an ID3v2 tag or a frame header with
// a known layer, bitrate and sample rate. Used to refuse other files before
// any decoding.
bool looksLikeMpegAudio(const QByteArray& head);

// Decodes the whole file at `path`. On failure answers false and sets `error`
// to why (the file cannot be read, holds no MPEG audio frame, or the decoder
// stopped on damaged data).
bool decodeMpegAudio(const QString& path, DecodedSound* sound, QString* error);

} // namespace vorq
