#pragma once
// Appends to a file through a buffer of a fixed size, as QFile's own write buffer does,
// without QFile's cost per call. The buffer is handed to the file whenever the file's end
// reaches a multiple of its size, so every write but a Flush's ends on a page boundary: a
// write that starts or ends inside a page costs the system a page more, and records begin
// at odd offsets. A Flush hands over what is held at once; the write after it fills up to
// the next boundary again. The file is opened unbuffered; at most a buffer's worth is ever
// held back. The logger writes every record and index entry this way.
#include <QFile>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace z5 {

class LogWriter {
public:
    // QFile's default write buffer.
    static constexpr int64_t kCapacity = 16384;

    explicit LogWriter(QFile& file) : m_file(file) {}
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // The file was just opened: writing continues at its current position, nothing held.
    void Begin()
    {
        m_start = m_file.pos();
        m_used = 0;
    }

    // False when the file refused bytes (these, or earlier ones still held).
    bool Append(const void* data, int64_t size)
    {
        const char* from = static_cast<const char*>(data);
        while (size > 0) {
            if (!m_buffer)
                m_buffer = std::make_unique<char[]>(size_t(kCapacity));
            const int64_t room = kCapacity - (m_start % kCapacity) - m_used;
            const int64_t n = std::min(size, room);
            std::memcpy(m_buffer.get() + m_used, from, size_t(n));
            m_used += n;
            from += n;
            size -= n;
            if (n == room && !Flush())
                return false;
        }
        return true;
    }

    // Hands what is held to the file.
    bool Flush()
    {
        if (m_used == 0)
            return true;
        const int64_t size = m_used;
        m_used = 0;
        m_start += size;
        return m_file.write(m_buffer.get(), size) == size;
    }

    // Forgets what is held (the file is being removed).
    void Discard() { m_used = 0; }

private:
    QFile& m_file;
    std::unique_ptr<char[]> m_buffer;
    int64_t m_start = 0;  // file offset of the first byte held
    int64_t m_used = 0;
};

}  // namespace z5
