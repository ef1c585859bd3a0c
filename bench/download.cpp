// Download of a 200 MB file from a loopback HTTP server into a file: the stub's chunked
// download (8 KiB reads with a 2 ms pumped pause between them) against the `curl` program
// fetching the same file in the same run. Bytes per second; both copies are checked byte for
// byte against the served file. The chunked reads set the ceiling: 8,192 bytes per pause of at
// least 2 ms is at most about 4 MB/s, whatever the network gives.
#include "bench/support/BenchRatio.h"
#include "tests/support/HttpTestServer.h"

#include "stub/InetHTTP.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <memory>

namespace {

constexpr int64_t kFileSize = int64_t(200) << 20;

struct Fixture {
    QTemporaryDir dir;
    testsupport::HttpTestServer server;
    std::string source;

    Fixture()
    {
        source = dir.filePath("served.bin").toStdString();
        std::ofstream out(source, std::ios::binary);
        std::string block(1 << 20, '\0');
        uint32_t x = 2463534242u;
        for (int64_t done = 0; done < kFileSize; done += int64_t(block.size())) {
            for (char& c : block) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;  // xorshift: bytes that do not compress
                c = char(x);
            }
            out.write(block.data(), std::streamsize(block.size()));
        }
        server.Serve("/setup.bin", {.bodyFile = source, .lastModified = "Tue, 05 Mar 2024 13:45:10 GMT"});
    }
    std::string Target(const char* name) const { return dir.filePath(name).toStdString(); }
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

bool SameBytes(const std::string& a, const std::string& b)
{
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::string ba(1 << 20, '\0'), bb(1 << 20, '\0');
    while (fa && fb) {
        fa.read(ba.data(), std::streamsize(ba.size()));
        fb.read(bb.data(), std::streamsize(bb.size()));
        if (fa.gcount() != fb.gcount() || ba.compare(0, size_t(fa.gcount()), bb, 0, size_t(fb.gcount())) != 0)
            return false;
    }
    return fa.eof() && fb.eof();
}

void BM_StubDownload(benchmark::State& state)
{
    Fixture& f = Shared();
    const std::string target = f.Target("stub.bin");
    for (auto _ : state) {
        std::string data, error;
        InetHTTP::SetDownloadAbort(false);
        InetHTTP::HTTP_DownloadFile(nullptr, f.server.Url("/setup.bin"), target, data, nullptr, error);
        if (!error.empty())
            return state.SkipWithError(error.c_str());
    }
    if (!SameBytes(f.source, target))
        return state.SkipWithError("downloaded bytes differ");
    std::remove(target.c_str());
    state.SetItemsProcessed(int64_t(state.iterations()) * kFileSize);
}

void BM_CurlProgram(benchmark::State& state)
{
    Fixture& f = Shared();
    const std::string target = f.Target("curl.bin");
    for (auto _ : state) {
        const int rc = QProcess::execute("curl", {"-s", "-f", "-o", QString::fromStdString(target),
                                                  QString::fromStdString(f.server.Url("/setup.bin"))});
        if (rc != 0)
            return state.SkipWithError("curl failed");
    }
    if (!SameBytes(f.source, target))
        return state.SkipWithError("curl's bytes differ");
    std::remove(target.c_str());
    state.SetItemsProcessed(int64_t(state.iterations()) * kFileSize);
}

BENCHMARK(BM_StubDownload)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CurlProgram)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    InetHTTP::LoadInternetLibrary();
    const auto rates = benchratio::RunAll(argc, argv);
    const std::string stub = "BM_StubDownload/iterations:1/real_time";
    benchratio::PrintRatio(rates, stub, "BM_CurlProgram/iterations:3/real_time", "bytes/s");
    constexpr double kCeiling = InetHTTP::kMaxChunk / 0.002;  // one full chunk per 2 ms pause
    if (const auto it = rates.find(stub); it != rates.end())
        std::printf("ceiling of the chunked loop: %.0f bytes/s; the stub reaches %.0f%% of it\n", kCeiling,
                    100.0 * it->second / kCeiling);
    InetHTTP::FreeWinInet();
    return 0;
}
