#pragma once
// Happens-before marks for work that crosses threads through Qt's event
// queues and thread pool.
//
// Qt guards its queues with locks that ThreadSanitizer cannot see (Qt is not
// built with it), so without these marks every queued closure would look like
// a race between the thread that built it and the thread that runs it. In a
// build with VORQ_TSAN_ANNOTATIONS (CMake option VORQ_SANITIZER_ANNOTATIONS)
// the marks tell ThreadSanitizer about the hand-off; elsewhere they are empty
// and cost nothing.
//
// Thread safety: a HandedOff callable is built on one thread, run once on
// another and destroyed on either; the marks themselves hold no state.

#if defined(VORQ_TSAN_ANNOTATIONS)
#include <sanitizer/tsan_interface.h>
#endif

#include <QMetaObject>
#include <QObject>

#include <utility>

namespace vorq::detail {

inline void handOffRelease([[maybe_unused]] const void* mark)
{
#if defined(VORQ_TSAN_ANNOTATIONS)
    __tsan_release(const_cast<void*>(mark));
#endif
}

inline void handOffAcquire([[maybe_unused]] const void* mark)
{
#if defined(VORQ_TSAN_ANNOTATIONS)
    __tsan_acquire(const_cast<void*>(mark));
#endif
}

// Publishes, at its own address, everything its thread did before it was
// built, copied or moved. Kept as the last member of the callable, so it is
// moved into Qt's event after the work it guards, and destroyed before it.
//
// The mark also carries the way back: the callable is often destroyed by the
// thread that queued it (Qt's invokeMethod drops its own reference to the
// slot object after the receiving thread may already have run it), ordered
// by Qt's reference count. So running ends with a release and destruction
// begins with an acquire, and the free of the callable's captures is seen to
// come after their last use.
class HandOffMark {
public:
    HandOffMark() { handOffRelease(this); }
    ~HandOffMark() { handOffAcquire(this); }
    HandOffMark(const HandOffMark&) { handOffRelease(this); }
    HandOffMark(HandOffMark&&) noexcept { handOffRelease(this); }
    HandOffMark& operator=(const HandOffMark&)
    {
        handOffRelease(this);
        return *this;
    }
    HandOffMark& operator=(HandOffMark&&) noexcept
    {
        handOffRelease(this);
        return *this;
    }

    void received() const { handOffAcquire(this); }
    void done() const { handOffRelease(this); }
};

template <typename Work>
struct HandedOff {
    Work work;
    HandOffMark mark; // after work: see HandOffMark

    void operator()()
    {
        mark.received();
        work();
        mark.done();
    }
};

template <typename Work>
HandedOff<std::decay_t<Work>> handedOff(Work&& work)
{
    return HandedOff<std::decay_t<Work>>{std::forward<Work>(work), {}};
}

// Runs the work on the thread of `context` and returns once it has run: Qt's
// blocking queued call, with the hand-off marked both ways. The caller waits
// on a lock that ThreadSanitizer cannot see, so the work's end is handed back
// to it explicitly as well.
template <typename Work>
void runBlockingOn(QObject* context, Work&& work)
{
    const HandOffMark finished;
    QMetaObject::invokeMethod(
        context,
        handedOff([&work, &finished] {
            work();
            finished.done();
        }),
        Qt::BlockingQueuedConnection);
    finished.received();
}

} // namespace vorq::detail
