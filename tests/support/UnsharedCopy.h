#pragma once
// Copies of lists that a server or log thread keeps appending to.
//
// A plain copy of a Qt list shares its buffer with the original. Whichever
// thread changes its list next then decides between writing in place and
// copying by a relaxed read of the buffer's reference count, which does not
// order that write after the other thread's last read of the same elements.
// A copy made element by element (under the owner's lock) shares no buffer,
// so the owner's next append never touches memory the reader still walks.
//
// Thread safety: call it where the source list is guarded, e.g. under the
// owner's lock; the result belongs to the caller alone.

namespace vorq::test {

template <typename List>
List unsharedCopy(const List& source)
{
    List copy;
    copy.reserve(source.size());
    for (const auto& item : source)
        copy.append(item);
    return copy;
}

} // namespace vorq::test
