#pragma once
// The installed provider of a platform service, or its default.
//
// Thread safety: get() and set() may be called from any thread; get() hands
// out a reference that stays valid while the caller holds it, even when
// another thread installs a new provider meanwhile.

#include <memory>
#include <mutex>
#include <utility>

namespace vorq {

template <class Provider>
class ProviderSlot {
public:
    explicit ProviderSlot(std::shared_ptr<Provider> fallback) : m_fallback(std::move(fallback)) {}

    std::shared_ptr<Provider> get() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_installed ? m_installed : m_fallback;
    }
    // Null restores the fallback.
    void set(std::shared_ptr<Provider> provider)
    {
        std::shared_ptr<Provider> previous;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            previous = std::exchange(m_installed, std::move(provider));
        }
        // `previous` is released outside the lock: its destructor may ask
        // for the slot again.
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<Provider> m_installed;
    const std::shared_ptr<Provider> m_fallback;
};

} // namespace vorq
