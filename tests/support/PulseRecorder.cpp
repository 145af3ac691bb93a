/*
 * Records a PulseDaemon's sink monitor by running parec as a child process. Its standard output
 * goes to a raw s16le file and its standard error to a log, both in a temporary folder the
 * recorder owns. The constructor returns only once that file holds a byte, so a test plays only
 * after the recording runs. samples() re-reads the whole file on each call, and waitForRun() polls
 * by searching each fresh copy with findExactRun(). The free functions work on sample vectors
 * alone and never touch the process.
 */
#include "support/PulseRecorder.h"

#include "support/PulseClientEnvironment.h"
#include "support/PulseDaemon.h"

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vorq::test {
namespace {

using Clock = std::chrono::steady_clock;

// Gives -1 when stat fails, as it does before parec has created the file; the constructor's loop
// treats -1 and 0 alike as nothing recorded yet.
long long fileSize(const std::string& path)
{
    struct stat status{};
    return stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

// Decodes little-endian pairs: bytes 0x34 0x12 give 0x1234, and 0xFF 0xFF give -1 through the
// int16 cast. A trailing odd byte, half a sample still being written, is dropped by the division.
std::vector<std::int16_t> readSamples(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::int16_t(std::uint16_t(std::uint8_t(bytes[2 * i])) | std::uint16_t(std::uint8_t(bytes[2 * i + 1])) << 8);
    return samples;
}

std::string readText(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

PulseRecorder::PulseRecorder(const PulseDaemon& daemon, std::chrono::milliseconds startBound)
    : m_folder(makeTemporaryFolder("pulse-recording"))
{
    try {
        BackgroundProcess::Options options;
        options.arguments = {"parec",
                             "--server=" + daemon.serverAddress(PulseDaemon::Socket::standard),
                             "--device=" + daemon.monitorName(),
                             "--raw",
                             "--format=s16le",
                             "--rate=" + std::to_string(daemon.rate()),
                             "--channels=" + std::to_string(daemon.channels()),
                             // Small fragments: what was played reaches the file soon.
                             "--latency-msec=20",
                             "--client-name=vorq-test-recorder"};
        for (const auto& [name, value] : daemon.clientVariables(PulseDaemon::Socket::standard))
            options.environment.emplace_back(name, value);
        options.standardOutput = m_folder + "/recording.raw";
        options.standardError = m_folder + "/parec.log";
        m_process = std::make_unique<BackgroundProcess>(std::move(options));
        const auto deadline = Clock::now() + startBound;
        // Polls every 5 ms and checks parec's exit before the deadline, so a parec that failed at
        // once is reported with its exit status and log rather than as a timeout.
        while (fileSize(m_folder + "/recording.raw") <= 0) {
            if (const std::optional<int> status = m_process->waitForExit(std::chrono::milliseconds(0)))
                throw std::runtime_error("recorder: parec " + BackgroundProcess::describe(status) + ": " + messages());
            if (Clock::now() >= deadline)
                throw std::runtime_error("recorder: nothing recorded within " + std::to_string(startBound.count())
                                         + " ms: " + messages());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    } catch (...) {
        m_process.reset();
        removeFolder(m_folder);
        throw;
    }
}

PulseRecorder::~PulseRecorder()
{
    m_process.reset();
    removeFolder(m_folder);
}

void PulseRecorder::stop()
{
    if (m_process)
        m_process->stop(std::chrono::milliseconds(3000), SIGINT);
}

std::vector<std::int16_t> PulseRecorder::samples() const
{
    return readSamples(m_folder + "/recording.raw");
}

std::string PulseRecorder::messages() const
{
    return readText(m_folder + "/parec.log");
}

std::optional<std::size_t> PulseRecorder::waitForRun(const std::vector<std::int16_t>& expected,
                                                     std::chrono::milliseconds bound) const
{
    // Each round re-reads the whole file, every 20 ms. One more search happens at or after the
    // deadline before giving up, so a bound of zero still searches once.
    const auto deadline = Clock::now() + bound;
    for (;;) {
        if (const std::optional<std::size_t> at = findExactRun(samples(), expected))
            return at;
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::optional<std::size_t> findExactRun(const std::vector<std::int16_t>& recording,
                                        const std::vector<std::int16_t>& expected)
{
    if (expected.empty() || expected.size() > recording.size())
        return std::nullopt;
    // Gives the first match: expected {5,6} in {0,5,6,5,6} gives offset 1.
    const auto found = std::search(recording.begin(), recording.end(),
                                   std::boyer_moore_horspool_searcher(expected.begin(), expected.end()));
    if (found == recording.end())
        return std::nullopt;
    return std::size_t(found - recording.begin());
}

bool silentOutside(const std::vector<std::int16_t>& recording, std::size_t offset, std::size_t length)
{
    // Written as a subtraction so that offset + length cannot overflow: with 10 samples, offset 8
    // and length 3 fails because 3 > 10 - 8.
    if (offset > recording.size() || length > recording.size() - offset)
        return false;
    const auto zero = [](std::int16_t sample) { return sample == 0; };
    return std::all_of(recording.begin(), recording.begin() + std::ptrdiff_t(offset), zero)
           && std::all_of(recording.begin() + std::ptrdiff_t(offset + length), recording.end(), zero);
}

std::string describeSearch(const std::vector<std::int16_t>& recording, const std::vector<std::int16_t>& expected)
{
    std::ostringstream text;
    const auto sounding = [](std::int16_t sample) { return sample != 0; };
    const auto first = std::find_if(recording.begin(), recording.end(), sounding);
    const auto last = std::find_if(recording.rbegin(), recording.rend(), sounding);
    text << "recorded " << recording.size() << " samples";
    if (first == recording.end()) {
        text << ", all silent";
        return text.str();
    }
    const std::size_t from = std::size_t(first - recording.begin());
    // `last` counts from the end, so `to` is one past the last sounding sample. In {0,7,0,9,0},
    // first is 1 and last is 1 step from the end, so to = 5 - 1 = 4, a span of 3.
    const std::size_t to = recording.size() - std::size_t(last - recording.rbegin());
    text << ", sounding from " << from << " to " << to << " (" << (to - from) << " samples; "
         << expected.size() << " expected)";
    // The longest unchanged start of `expected`, wherever it is.
    std::size_t best = 0;
    std::size_t bestAt = 0;
    // Tries every start position. Only a strictly longer prefix replaces the best, so ties keep
    // the earliest position, and with no match at all "0 samples at 0" is reported.
    for (std::size_t at = 0; at < recording.size(); ++at) {
        std::size_t same = 0;
        while (same < expected.size() && at + same < recording.size() && recording[at + same] == expected[same])
            ++same;
        if (same > best) {
            best = same;
            bestAt = at;
        }
    }
    text << "; the longest unchanged start of the expected samples: " << best << " samples at " << bestAt;
    return text.str();
}

std::vector<std::int16_t> distinctSamples(std::size_t count, std::uint32_t seed)
{
    // mt19937's output is fixed by the standard, but the mapping done by uniform_int_distribution
    // is not, so the same seed may give other samples under another standard library.
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> value(-30000, 30000);
    std::vector<std::int16_t> samples(count);
    for (std::int16_t& sample : samples) {
        int drawn = 0;
        // Zeros are redrawn so that no played sample can be taken for the sink's silence.
        while (drawn == 0)
            drawn = value(generator);
        sample = std::int16_t(drawn);
    }
    return samples;
}

void writeRawSamples(const std::string& path, const std::vector<std::int16_t>& samples)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    for (const std::int16_t sample : samples) {
        const auto value = std::uint16_t(sample);
        const char bytes[2] = {char(value & 0xff), char(value >> 8)};
        file.write(bytes, 2);
    }
    file.flush();
    if (!file)
        throw std::runtime_error("cannot write the samples to " + path);
}

} // namespace vorq::test
