#include "TestSupport.h"

#include "Z5Controls/LogWriter.h"

#include <QFile>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int64_t kCap = z5::LogWriter::kCapacity;

std::string Piece(int64_t size, int seed)
{
    std::string s(size_t(size), '\0');
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = char(seed * 31 + int(i % 251));
    return s;
}

}  // namespace

TEST(LogWriter, FileGetsEveryByteInOrderAndWritesEndOnBufferBoundaries)
{
    // A file that already holds some bytes, then pieces of many sizes: records that
    // straddle a boundary, pieces larger than the buffer, a piece that ends exactly on one.
    struct Case {
        const char* name;
        int64_t already;
        std::vector<int64_t> pieces;
    };
    const Case cases[] = {
        {"records after a header", 80 + 333, {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
                                              1024, 1024, 1024, 1024, 1024, 1024}},
        {"index entries from the start", 0, std::vector<int64_t>(9000, 4)},
        {"pieces larger than the buffer", 7, {3 * kCap + 5, 1, kCap, kCap - 8, 2 * kCap}},
        {"exactly to a boundary", kCap - 100, {100, kCap, 1}},
        {"nothing", 12, {}},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(QString::fromStdString(dir.file("out.bin")));
        file.remove();
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered));
        std::string expected = Piece(c.already, 0);
        ASSERT_EQ(file.write(expected.data(), c.already), c.already);
        z5::LogWriter writer(file);
        writer.Begin();
        int seed = 1;
        for (int64_t size : c.pieces) {
            const std::string piece = Piece(size, seed++);
            ASSERT_TRUE(writer.Append(piece.data(), size));
            expected += piece;
            // Handed over: the first bytes, or up to a boundary; held back: less than a buffer.
            const int64_t onFile = file.size();
            EXPECT_TRUE(onFile == c.already || onFile % kCap == 0) << onFile;
            EXPECT_LT(int64_t(expected.size()) - onFile, kCap);
        }
        ASSERT_TRUE(writer.Flush());
        file.close();
        EXPECT_TRUE(testsupport::ReadFile(dir.file("out.bin")) == expected);
    }
}

TEST(LogWriter, DiscardedBytesNeverReachTheFile)
{
    testsupport::TempDir dir;
    QFile file(QString::fromStdString(dir.file("out.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    z5::LogWriter writer(file);
    writer.Begin();
    ASSERT_TRUE(writer.Append("kept", 4));
    ASSERT_TRUE(writer.Flush());
    ASSERT_TRUE(writer.Append("dropped", 7));
    writer.Discard();
    ASSERT_TRUE(writer.Flush());
    file.close();
    EXPECT_EQ(testsupport::ReadFile(dir.file("out.bin")), "kept");
}

TEST(LogWriter, RefusedWriteIsReported)
{
    // A file open only for reading takes nothing: the failure shows at the write that
    // hands the bytes over, whether a full buffer or a flush.
    testsupport::TempDir dir;
    {
        QFile make(QString::fromStdString(dir.file("ro.bin")));
        ASSERT_TRUE(make.open(QIODevice::WriteOnly));
    }
    QFile file(QString::fromStdString(dir.file("ro.bin")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    z5::LogWriter writer(file);
    writer.Begin();
    const std::string small = Piece(10, 1);
    const std::string big = Piece(kCap, 2);
    EXPECT_TRUE(writer.Append(small.data(), 10));
    EXPECT_FALSE(writer.Flush());
    EXPECT_FALSE(writer.Append(big.data(), kCap));
}
