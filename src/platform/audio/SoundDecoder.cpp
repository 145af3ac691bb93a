/*
 * Reads a whole MPEG audio file into memory, feeds it to libmpg123 in one piece and collects the
 * decoded 16-bit PCM, and also checks a file's first bytes for an ID3 tag or frame header before
 * any decoding. The decoder is set up to accept every rate and both channel counts in signed
 * 16-bit only. The read loop keeps the first format announced and ends when the decoder has used
 * up the fed bytes. A trailing partial frame is cut, and `sound` is only written on success.
 */
#include "platform/audio/SoundDecoder.h"

#include <QFile>

#include <mpg123.h>

#include <memory>
#include <mutex>

namespace vorq {

namespace {

// Lets the handle be freed by every early return below.
struct HandleDeleter {
    void operator()(mpg123_handle* handle) const { mpg123_delete(handle); }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

// MPG123_ERR keeps its detail in the handle; any other code has a fixed text of its own.
QString decoderText(mpg123_handle* handle, int code)
{
    return QString::fromLocal8Bit(handle && code == MPG123_ERR ? mpg123_strerror(handle)
                                                               : mpg123_plain_strerror(code));
}

} // namespace

qint64 DecodedSound::durationMs() const
{
    if (bytesPerFrame() <= 0 || sampleRate <= 0)
        return 0;
    // Example: 176400 bytes of stereo at 44100 Hz is 4 bytes a frame, so 44100 frames, so 1000 ms.
    return qint64(pcm.size() / bytesPerFrame()) * 1000 / sampleRate;
}

bool looksLikeMpegAudio(const QByteArray& head)
{
    if (head.size() < 4)
        return false;
    if (head.startsWith("ID3"))
        return true;
    const auto b0 = quint8(head[0]), b1 = quint8(head[1]), b2 = quint8(head[2]);
    // 11 sync bits, a known version and layer, a usable bitrate and sample rate.
    if (b0 != 0xFF || (b1 & 0xE0) != 0xE0)
        return false;
    // In the MPEG frame header a version of 1, a layer of 0, a bitrate index of 15 and a
    // sample-rate index of 3 are all reserved or invalid, so any of them rejects the file.
    const int version = (b1 >> 3) & 0x3;
    const int layer = (b1 >> 1) & 0x3;
    const int bitrate = (b2 >> 4) & 0xF;
    const int sampleRate = (b2 >> 2) & 0x3;
    return version != 1 && layer != 0 && bitrate != 0xF && sampleRate != 0x3;
}

bool decodeMpegAudio(const QString& path, DecodedSound* sound, QString* error)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot open \"%1\": %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("cannot read \"%1\": %2").arg(path, file.errorString()));
    file.close();

    // Required before the first handle by older libmpg123 releases; a no-op
    // in newer ones.
    static std::once_flag initOnce;
    std::call_once(initOnce, [] { mpg123_init(); });

    int code = MPG123_OK;
    Handle handle(mpg123_new(nullptr, &code));
    if (!handle)
        return fail(QStringLiteral("MPEG audio decoder unavailable: %1").arg(decoderText(nullptr, code)));
    mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Every rate and channel count the file may have, always as 16-bit
    // samples, which every audio output takes.
    mpg123_format_none(handle.get());
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(handle.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);

    // In feed mode the decoder takes bytes from memory, so the whole file is given once and
    // NEED_MORE later means it has nothing left.
    if ((code = mpg123_open_feed(handle.get())) != MPG123_OK)
        return fail(QStringLiteral("MPEG audio decoder unavailable: %1").arg(decoderText(handle.get(), code)));
    code = mpg123_feed(handle.get(), reinterpret_cast<const unsigned char*>(bytes.constData()),
                       size_t(bytes.size()));
    if (code != MPG123_OK)
        return fail(QStringLiteral("cannot decode \"%1\": %2").arg(path, decoderText(handle.get(), code)));

    DecodedSound out;
    long rate = 0;
    int channels = 0, encoding = 0;
    unsigned char chunk[16384];
    for (;;) {
        size_t done = 0;
        // Decoded bytes are kept before `code` is checked, as a call that reports NEW_FORMAT or
        // the end may still have produced samples.
        code = mpg123_read(handle.get(), chunk, sizeof chunk, &done);
        if (done > 0)
            out.pcm.append(reinterpret_cast<const char*>(chunk), qsizetype(done));
        if (code == MPG123_NEW_FORMAT) {
            // One format per prompt: a stream that changes it half-way is
            // played in its first format, which only matters for broken files.
            if (rate == 0)
                mpg123_getformat(handle.get(), &rate, &channels, &encoding);
            continue;
        }
        if (code == MPG123_OK)
            continue;
        if (code == MPG123_NEED_MORE || code == MPG123_DONE)
            break; // all the bytes are fed: this is the end of the stream
        return fail(QStringLiteral("cannot decode \"%1\": %2").arg(path, decoderText(handle.get(), code)));
    }
    if (rate <= 0 || channels <= 0)
        return fail(QStringLiteral("\"%1\" holds no MPEG audio frame").arg(path));

    out.sampleRate = int(rate);
    out.channelCount = channels;
    // Drops a partial trailing frame, e.g. 10 bytes of stereo become 8.
    out.pcm.truncate(out.pcm.size() - out.pcm.size() % out.bytesPerFrame());
    if (out.pcm.isEmpty())
        return fail(QStringLiteral("\"%1\" holds no MPEG audio frame").arg(path));
    *sound = std::move(out);
    if (error)
        error->clear();
    return true;
}

} // namespace vorq
