#pragma once
// Records what a PulseDaemon's null sink plays, from its monitor, to tell
// whether given samples were played exactly: every sample, unchanged, in
// order, with nothing in between.
//
//   PulseRecorder recorder(daemon);                    // returns once the recording runs
//   ... play `samples` (s16le, the daemon's rate and channels) ...
//   const auto at = recorder.waitForRun(samples, bound);   // their place in the recording
//   EXPECT_TRUE(at && silentOutside(recorder.samples(), *at, samples.size()));
//
// The recording is `parec --raw` on the monitor, in the sink's own format
// (no conversion anywhere), written to a file; the null sink renders
// silence while nothing plays, so what was played appears as a run of
// samples between zeros. A sample is one channel's value: frames of a
// multichannel sink are interleaved, as they were played.
//
// Thread safety: one thread per recorder; the free functions are pure.

#include "support/BackgroundProcess.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorq::test {

class PulseDaemon;

class PulseRecorder {
public:
    // Starts recording and waits at most `startBound` for the first
    // recorded bytes; throws std::runtime_error (with parec's messages)
    // when they do not come.
    explicit PulseRecorder(const PulseDaemon& daemon,
                           std::chrono::milliseconds startBound = std::chrono::milliseconds(8000));
    ~PulseRecorder();

    PulseRecorder(const PulseRecorder&) = delete;
    PulseRecorder& operator=(const PulseRecorder&) = delete;

    // Everything recorded so far (whole samples).
    std::vector<std::int16_t> samples() const;

    // Waits at most `bound` for `expected` to appear as an exact contiguous
    // run in the recording; its offset, in samples, once it has.
    std::optional<std::size_t> waitForRun(const std::vector<std::int16_t>& expected,
                                          std::chrono::milliseconds bound) const;

    // Ends the recording (what was recorded stays readable).
    void stop();

    // parec's own messages, for a failure message.
    std::string messages() const;

private:
    std::string m_folder;
    std::unique_ptr<BackgroundProcess> m_process;
};

// Where `expected` appears as an exact contiguous run in `recording`: the
// first offset, in samples; nothing when it does not.
std::optional<std::size_t> findExactRun(const std::vector<std::int16_t>& recording,
                                        const std::vector<std::int16_t>& expected);

// Whether every sample of `recording` before `offset` and from
// `offset + length` on is zero: nothing but the run was played.
bool silentOutside(const std::vector<std::int16_t>& recording, std::size_t offset, std::size_t length);

// For a failure message: the recording's length, its sounding part, and
// how much of `expected`'s start it holds unchanged, and where.
std::string describeSearch(const std::vector<std::int16_t>& recording, const std::vector<std::int16_t>& expected);

// Samples that tell any shift, gap or change apart: pseudo-random from
// `seed`, never zero, spread over the whole range.
std::vector<std::int16_t> distinctSamples(std::size_t count, std::uint32_t seed);

// Writes samples as raw s16le to `path`; throws when it cannot.
void writeRawSamples(const std::string& path, const std::vector<std::int16_t>& samples);

} // namespace vorq::test
