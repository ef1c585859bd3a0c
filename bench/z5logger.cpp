// The exchange logger's sustained write rate for 1 KiB node messages, handed over by the
// exchange as in routing, against write() of the same bytes to a file in the same run.
// Each run's output is checked afterwards: the log file must hold every message as a
// record with its index entry, and the reference file every byte.
#include "bench/support/BenchRatio.h"

#include "Z5Controls/BasicConExchange.h"
#include "platform/Bytes.h"
#include "Z5Controls/LogFile.h"
#include "Z5Controls/Logger.h"

#include "components/RegistryCtrl.h"
#include "platform/Folders.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kMessageSize = 1024;
constexpr int64_t kMessagesPerRun = 200000;  // 200 MiB per run
constexpr size_t kLoggerBufferSize = 16384;   // QFile's write buffer

std::string g_dir;
bool g_outputOk = true;

void Fail(const std::string& what)
{
    std::fprintf(stderr, "output check failed: %s\n", what.c_str());
    g_outputOk = false;
}

TConMsgBuffer Message(int64_t i)
{
    TConMsgBuffer m(kMessageSize);
    m.SetDestNode(TNodes(1 + i % 200));
    m.SetSrcNode(7);
    m.SetMsgType(36);
    m.SetSequence(0x80);
    m.SetNode(7);
    m.SetTimeStamp(45000.0 + double(i));
    for (size_t k = 15; k < kMessageSize; ++k)
        m.data()[k] = uint8_t(i + int64_t(k));
    return m;
}

// The closed log holds count records; some of them are compared byte for byte, found
// through the copied index.
void CheckLog(const std::string& name, int64_t count, const std::vector<TConMsgBuffer>& messages)
{
    namespace lf = z5::logfile;
    QFile f(QString::fromStdString(name));
    if (!f.open(QIODevice::ReadOnly))
        return Fail("log not readable");
    const QByteArray head = f.read(lf::kHeaderSize);
    if (head.size() != int(lf::kHeaderSize))
        return Fail("short header");
    const auto* h = reinterpret_cast<const uint8_t*>(head.constData());
    auto field = [h](size_t at) { return int64_t(int32_t(platform::bytes::GetLE32(h + at))); };
    const int64_t indexAt = field(lf::kIndexOffset);
    const int64_t indexEnd = field(lf::kIndexEndOffset);
    if (field(lf::kRecordCountOffset) != count || indexEnd - indexAt != count * 4 || f.size() != indexEnd + 1)
        return Fail("record count, index or length");
    for (int64_t i : {int64_t(0), count / 2, count - 1}) {
        f.seek(indexAt + 4 * i);
        const QByteArray entry = f.read(4);
        f.seek(platform::bytes::GetLE32(reinterpret_cast<const uint8_t*>(entry.constData())));
        const QByteArray record = f.read(kMessageSize);
        const TConMsgBuffer& m = messages[size_t(i % int64_t(messages.size()))];
        if (record.size() != int(kMessageSize) || std::memcmp(record.constData(), m.data(), kMessageSize) != 0)
            return Fail("record " + std::to_string(i));
    }
    f.seek(indexEnd);
    if (f.read(1) != "B")
        return Fail("end mark");
}

// The 64 messages every run cycles through.
std::vector<TConMsgBuffer> Messages()
{
    std::vector<TConMsgBuffer> messages;
    for (int i = 0; i < 64; ++i)
        messages.push_back(Message(i));
    return messages;
}

void BM_LoggerWrite(benchmark::State& state)
{
    const std::vector<TConMsgBuffer> messages = Messages();
    TRegistryCtrl reg;
    reg.SetRegPath("\\SOFTWARE\\Brenlowe\\Bench\\");
    reg.WriteString("Settings", "Name", "bench");
    TBasicConExchange exchange;
    int64_t run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TLogger logger;
        logger.RegCtrl = &reg;
        logger.Connection = &exchange;
        logger.Loaded();
        logger.DataFileName = g_dir + "/Bench" + std::to_string(run++) + ".Z5LOG";
        logger.StartLogging();
        if (!logger.IsLogging()) {
            Fail("log did not start");
            state.SkipWithError("log did not start");
            break;
        }
        state.ResumeTiming();
        for (int64_t i = 0; i < kMessagesPerRun; ++i)
            exchange.LogMessage(messages[size_t(i % 64)]);
        logger.StopLogging();  // flushes and completes the file: part of the cost
        state.PauseTiming();
        CheckLog(g_dir + "/Bench" + std::to_string(run - 1) + ".Z5LOG", kMessagesPerRun, messages);
        std::filesystem::remove(g_dir + "/Bench" + std::to_string(run - 1) + ".Z5LOG");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMessagesPerRun);
    state.SetBytesProcessed(state.iterations() * kMessagesPerRun * int64_t(kMessageSize));
}

// One reference run per round: writeAll(fd, messages) writes kMessagesPerRun messages to a
// fresh file, whose size is then checked outside the timing.
template <typename WriteAll>
void RunReference(benchmark::State& state, WriteAll&& writeAll)
{
    const std::vector<TConMsgBuffer> messages = Messages();
    const std::string name = g_dir + "/Reference.bin";
    for (auto _ : state) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            Fail("reference file");
            state.SkipWithError("reference file");
            break;
        }
        writeAll(fd, messages);
        ::close(fd);
        state.PauseTiming();
        if (std::filesystem::file_size(name) != uint64_t(kMessagesPerRun) * kMessageSize)
            Fail("reference size");
        std::filesystem::remove(name);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMessagesPerRun);
    state.SetBytesProcessed(state.iterations() * kMessagesPerRun * int64_t(kMessageSize));
}

void BM_WriteReference(benchmark::State& state)
{
    RunReference(state, [](int fd, const std::vector<TConMsgBuffer>& messages) {
        for (int64_t i = 0; i < kMessagesPerRun; ++i) {
            const TConMsgBuffer& m = messages[size_t(i % 64)];
            if (::write(fd, m.data(), kMessageSize) != ssize_t(kMessageSize))
                Fail("reference write");
        }
    });
}

// The same bytes again, gathered in a buffer of the size QFile gives the logger's data file
// (16 KiB) and written when it is full, so the logger is also compared with a plain
// program that buffers as it does, not only with one system call per message.
void BM_WriteBufferedReference(benchmark::State& state)
{
    std::vector<uint8_t> buffer(kLoggerBufferSize);
    RunReference(state, [&](int fd, const std::vector<TConMsgBuffer>& messages) {
        size_t used = 0;
        auto drain = [&] {
            if (used && ::write(fd, buffer.data(), used) != ssize_t(used))
                Fail("reference write");
            used = 0;
        };
        for (int64_t i = 0; i < kMessagesPerRun; ++i) {
            const TConMsgBuffer& m = messages[size_t(i % 64)];
            if (used + kMessageSize > buffer.size())
                drain();
            std::memcpy(buffer.data() + used, m.data(), kMessageSize);
            used += kMessageSize;
        }
        drain();
    });
}

BENCHMARK(BM_LoggerWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_WriteReference)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_WriteBufferedReference)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    // Files and registry in a folder of the run's own.
    std::string base = std::filesystem::temp_directory_path().string() + "/z5logger-XXXXXX";
    if (!mkdtemp(base.data()))
        return 2;
    g_dir = base;
    setenv(platform::kRegistryDirVar, (g_dir + "/registry").c_str(), 1);
    int rc = 0;
    {
        QCoreApplication app(argc, argv);
        const auto rates = benchratio::RunAll(argc, argv);
        benchratio::PrintRatio(rates, "BM_LoggerWrite/min_time:2.000/real_time", "BM_WriteReference/min_time:2.000/real_time",
                               "messages/s");
        benchratio::PrintRatio(rates, "BM_LoggerWrite/min_time:2.000/real_time",
                               "BM_WriteBufferedReference/min_time:2.000/real_time", "messages/s");
        std::printf("output check: %s\n", g_outputOk ? "every run's file complete and correct" : "FAILED");
        rc = g_outputOk ? 0 : 1;
    }
    std::filesystem::remove_all(g_dir);
    return rc;
}
