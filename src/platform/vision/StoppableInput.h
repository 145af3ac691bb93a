#pragma once
// Reading the face detector's models so that a load stops when the
// application ends.
//
// The camera screen loads the landmark model and the scanner ahead of the
// first frame on the global queue, and a first frame that comes sooner loads
// them on the frame queue; on a busy machine that takes a second or more. An
// application that ends meanwhile waits for both queues (LibraryThreads.h),
// so a load must stop within moments of the end. dlib reads its models from
// a std::istream, which is where a load can stop: StoppableInput hands its
// source on a block at a time and, once asked to stop, ends the stream as if
// the source had run out. The reader then fails as on a cut-off file, and
// stopped() tells the two apart: a stopped load is neither a model nor a
// broken install, so nothing of it is kept and a later application loads
// again.
//
// Thread safety: like any stream buffer, one thread reads it at a time; the
// stop test is asked on that thread, before each block.

#include "platform/vision/FaceDetector.h"

#include <cstddef>
#include <functional>
#include <streambuf>
#include <vector>

namespace vorq::vision {

class StoppableInput : public std::streambuf {
public:
    // Large enough that asking costs nothing next to the reading, small
    // enough that a stop comes within a millisecond of reading.
    static constexpr std::size_t defaultBlockSize = 64 * 1024;

    // Reads `source` (which must outlive this) until `stop` answers true.
    StoppableInput(std::streambuf& source, std::function<bool()> stop,
                   std::size_t blockSize = defaultBlockSize);

    // True once the stream ended because `stop` answered true.
    bool stopped() const { return m_stopped; }
    // The bytes handed to the reader so far (read from the source).
    qint64 delivered() const { return m_delivered; }

protected:
    int_type underflow() override;

private:
    std::streambuf& m_source;
    std::function<bool()> m_stop;
    std::vector<char> m_block;
    qint64 m_delivered = 0;
    bool m_stopped = false;
};

// The stop test of the models' loads: true while the application ends
// (LibraryThreads::applicationEnding()), and so also after an application
// has ended until the next one is made.
bool loadingShouldStop();

// What a load that stopped throws: a FaceDetectionError, so that a frame
// that was loading reports it like any failure to load, but one that is
// never remembered.
class LoadingStopped : public FaceDetectionError {
public:
    explicit LoadingStopped(const QString& what);
};

} // namespace vorq::vision
