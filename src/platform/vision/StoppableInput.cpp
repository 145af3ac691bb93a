/*
 * Implements the stoppable stream buffer. underflow refills one block from the source at a time
 * and asks the stop test before each read; the helpers supply the models' stop test and the error
 * that a stopped load throws.
 */
#include "platform/vision/StoppableInput.h"

#include "platform/dispatch/LibraryThreads.h"

#include <algorithm>

namespace vorq::vision {

StoppableInput::StoppableInput(std::streambuf& source, std::function<bool()> stop, std::size_t blockSize)
    : m_source(source)
    , m_stop(std::move(stop))
    , m_block(std::max<std::size_t>(blockSize, 1))
{
}

StoppableInput::int_type StoppableInput::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    // Once stopped, every later read ends at once without asking the test again.
    if (m_stopped)
        return traits_type::eof();
    if (m_stop && m_stop()) {
        m_stopped = true;
        return traits_type::eof();
    }
    const std::streamsize got = m_source.sgetn(m_block.data(), std::streamsize(m_block.size()));
    // A source that runs out ends the stream with stopped() still false.
    if (got <= 0)
        return traits_type::eof();
    m_delivered += got;
    setg(m_block.data(), m_block.data(), m_block.data() + got);
    return traits_type::to_int_type(*gptr());
}

bool loadingShouldStop()
{
    return LibraryThreads::applicationEnding();
}

LoadingStopped::LoadingStopped(const QString& what)
    : FaceDetectionError(QStringLiteral("The face detector stopped loading %1: the application is ending.").arg(what))
{
}

} // namespace vorq::vision
