#pragma once
// What the fuzz targets share: a property check that stops the run with a
// readable message (libFuzzer then keeps the input as a crash file), and a
// reader that cuts the fuzzer's bytes into typed pieces.
//
// Thread safety: each target runs on one thread; nothing here is shared.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace vorq::fuzz {

[[noreturn]] inline void fail(const char* what, const QString& detail = {})
{
    std::fprintf(stderr, "property broken: %s %s\n", what, detail.toUtf8().constData());
    std::abort();
}

#define VORQ_FUZZ_CHECK(condition, detail) \
    do { \
        if (!(condition)) \
            ::vorq::fuzz::fail(#condition, (detail)); \
    } while (false)

// Reads the input front to back; a piece that runs past the end is cut short
// (numbers read as zero), so every input is usable.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    uint8_t byte()
    {
        return m_pos < m_size ? m_data[m_pos++] : 0;
    }

    bool flag() { return byte() & 1; }

    double number()
    {
        double value = 0;
        const size_t n = std::min(sizeof value, m_size - m_pos);
        std::memcpy(&value, m_data + m_pos, n);
        m_pos += n;
        return value;
    }

    // Bytes up to the next NUL (or the end), as UTF-8 text.
    QString text()
    {
        const size_t start = m_pos;
        while (m_pos < m_size && m_data[m_pos] != 0)
            ++m_pos;
        const QString value = QString::fromUtf8(reinterpret_cast<const char*>(m_data + start),
                                                qsizetype(m_pos - start));
        if (m_pos < m_size)
            ++m_pos;
        return value;
    }

    // A present-or-absent text: a flag byte, then the text when present.
    std::optional<QString> optionalText()
    {
        if (!flag())
            return std::nullopt;
        return text();
    }

    bool atEnd() const { return m_pos >= m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

} // namespace vorq::fuzz
