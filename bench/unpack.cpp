// Extraction of a 300 MB package (half text-like, half incompressible data, in records of
// up to 8 MiB) into a folder, against references measured in the same run: zlib inflating
// the same streams and write() putting them into the same files, and, when the shell has
// them, "gzip -dc | tar x" on a tar.gz of the same files. Items are extracted bytes.
#include "bench/support/BenchRatio.h"

#include "platform/Bytes.h"
#include "stub/UnPack.h"
#include "stub/utils/UtilsPump.h"
#include "tools/mkpackage/PackageWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Thirty files of 10 MiB each give 300 MiB in all; the stub of kStubSize bytes comes before the
// records in the package image.
constexpr size_t kFileSize = 10u << 20;
constexpr int kFiles = 30;
constexpr size_t kStubSize = 64 * 1024;

// Built once and shared by every benchmark; tarball stays empty when gzip or tar is missing or
// failed, and records holds each record's payload offset and stored length for the zlib reference.
struct Fixture {
    std::string folder, package, tarball;
    int64_t bytes = 0;
    struct Record {
        int64_t offset;
        int32_t length;
    };
    std::vector<Record> records;
};

// Even indexes give word text with line ends (compressible), odd ones random 32-bit values
// (incompressible). The generator is seeded with index + 1, so each file's bytes are the same on
// every run; kFileSize is a multiple of 4, so the odd files are filled to the last byte.
std::string FileData(int index)
{
    std::mt19937 gen(unsigned(index) + 1);
    std::string s(kFileSize, '\0');
    if (index % 2 == 0) {
        static const char* words[] = {"setup ", "file ", "record ", "volume ", "engine ", "agent ", "update ", "\n"};
        size_t i = 0;
        while (i < s.size()) {
            const char* w = words[gen() % 8];
            for (; *w && i < s.size(); ++w)
                s[i++] = *w;
        }
    } else {
        for (size_t i = 0; i + 4 <= s.size(); i += 4) {
            const uint32_t v = gen();
            std::memcpy(&s[i], &v, 4);
        }
    }
    return s;
}

Fixture& Shared()
{
    // The static lambda runs on the first call only, so building and writing the package is not
    // timed by whichever benchmark calls first; if mkdtemp fails the work goes straight into /tmp.
    static Fixture f = [] {
        Fixture f;
        const char* tmp = std::getenv("TMPDIR");
        std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-unpack-XXXXXX";
        f.folder = mkdtemp(base.data()) ? base : "/tmp";
        mkpackage::Package p;
        p.stub = std::string(kStubSize, 'S');
        // The stub is 64 KiB of filler that starts with the ELF magic bytes.
        std::memcpy(p.stub.data(), "\x7f" "ELF", 4);
        p.langData = "*";
        p.auList = "|";
        fs::create_directories(f.folder + "/src");
        for (int i = 0; i < kFiles; ++i) {
            mkpackage::File file;
            file.name = "f" + std::to_string(i) + ".dat";
            file.data = FileData(i);
            f.bytes += int64_t(file.data.size());
            // Plain copies of the files, used only to build the tarball and removed once it
            // exists.
            std::ofstream(f.folder + "/src/" + file.name, std::ios::binary).write(file.data.data(), std::streamsize(file.data.size()));
            p.items.push_back(mkpackage::FileItem(std::move(file)));
        }
        f.package = mkpackage::WritePackage(p, f.folder + "/setup.bin").front();
        // Where the records are, for the reference: after the stub and the two header blocks.
        const std::string image = [&] {
            std::ifstream in(f.package, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }();
        // The scan starts past the stub and four header bytes, one byte, four bytes and one byte:
        // with a 64 KiB stub that is 65536 + 10 = 65546.
        int64_t pos = int64_t(kStubSize) + 4 + 1 + 4 + 1;
        // The final 74 bytes of the image are left out of the scan.
        const int64_t end = int64_t(image.size()) - 74;
        // Each record is a 4-byte little-endian length followed by that many bytes; the stored
        // offset points past the length. The position advances by the length's absolute value.
        while (pos + 4 <= end) {
            const auto length = int32_t(platform::bytes::GetLE32(reinterpret_cast<const uint8_t*>(image.data() + pos)));
            f.records.push_back({pos + 4, length});
            pos += 4 + std::abs(int64_t(length));
        }
        // The shell check runs first so the fixture still builds without the tools; a failed
        // pipeline clears tarball and BM_GzipTarShell then skips.
        if (std::system("command -v gzip >/dev/null && command -v tar >/dev/null") == 0) {
            f.tarball = f.folder + "/setup.tar.gz";
            const std::string cmd = "tar -C '" + f.folder + "/src' -cf - . | gzip -6 > '" + f.tarball + "'";
            if (std::system(cmd.c_str()) != 0)
                f.tarball.clear();
        }
        fs::remove_all(f.folder + "/src");
        return f;
    }();
    return f;
}

void FreshFolder(const std::string& path)
{
    fs::remove_all(path);
    fs::create_directories(path);
}

void BM_UnpackPackage(benchmark::State& state)
{
    Fixture& f = Shared();
    // The closing pumped wait is a fixed half second of the format's flow, not extraction.
    int64_t now = 0;
    // A fake clock: each pumped wait advances now by its milliseconds instead of sleeping, so the
    // format's closing half-second wait costs nothing.
    Utils::SetPerfTimeSource([&] { return now; });
    Utils::SetYieldXHook([&](int ms) { now += ms; });
    const std::string dest = f.folder + "/out-unpack";
    for (auto _ : state) {
        // Deleting and recreating the output folder is kept out of the timed part.
        state.PauseTiming();
        FreshFolder(dest);
        state.ResumeTiming();
        bool crc = false;
        std::string run;
        // Any outcome other than Completed marks the run as failed with the unpacker's own detail.
        const UnpackResult r = UnpackPackage(f.package, dest, {}, crc, {}, {}, {}, {}, 0, false, run);
        if (r.outcome != UnpackOutcome::Completed)
            state.SkipWithError(r.detail.c_str());
    }
    // The hooks capture locals of this function, so they are cleared before it returns.
    Utils::SetPerfTimeSource(nullptr);
    Utils::SetYieldXHook(nullptr);
    // Items are extracted bytes, so items per second is the extraction rate that PrintRatio
    // compares.
    state.SetItemsProcessed(state.iterations() * f.bytes);
    fs::remove_all(dest);
}

// zlib and write() alone: the same streams into the same files.
void BM_ZlibWriteReference(benchmark::State& state)
{
    Fixture& f = Shared();
    const std::string dest = f.folder + "/out-reference";
    std::vector<char> in(64 * 1024), out(256 * 1024);
    for (auto _ : state) {
        state.PauseTiming();
        FreshFolder(dest);
        state.ResumeTiming();
        const int pkg = ::open(f.package.c_str(), O_RDONLY | O_CLOEXEC);
        std::map<std::string, int> files;
        for (const auto& rec : f.records) {
            // Every record is a zlib stream of its own, so each one gets fresh inflate state.
            z_stream s{};
            inflateInit(&s);
            int fd = -1;
            std::string header;
            bool inHeader = true;
            int64_t left = rec.length, at = rec.offset;
            int rc = Z_OK;
            // Reading ends when the record's bytes are used up or its stream ends, whichever comes
            // first.
            while (left > 0 && rc != Z_STREAM_END) {
                const ssize_t got = ::pread(pkg, in.data(), size_t(std::min<int64_t>(left, int64_t(in.size()))), at);
                if (got <= 0)
                    break;
                left -= got;
                at += got;
                s.next_in = reinterpret_cast<Bytef*>(in.data());
                s.avail_in = uInt(got);
                // Inflating repeats while the output buffer comes back full, since the input chunk
                // may still hold more output.
                do {
                    s.next_out = reinterpret_cast<Bytef*>(out.data());
                    s.avail_out = uInt(out.size());
                    rc = inflate(&s, Z_NO_FLUSH);
                    const char* p = out.data();
                    size_t n = out.size() - s.avail_out;
                    // The inflated record begins with a header ended by a NUL; a header split
                    // across output chunks is gathered until the NUL appears.
                    if (inHeader) {
                        const char* nul = static_cast<const char*>(std::memchr(p, 0, n));
                        header.append(p, nul ? size_t(nul - p) : n);
                        if (nul) {
                            inHeader = false;
                            // The name runs from the header's second character to the first '|': a
                            // header "Xf3.dat|..." gives f3.dat.
                            const std::string name = header.substr(1, header.find('|', 1) - 1);
                            auto it = files.find(name);
                            // Files are opened once and reused, so later records of the same file
                            // append to it in order.
                            if (it == files.end())
                                it = files.emplace(name, ::open((dest + "/" + name).c_str(),
                                                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)).first;
                            fd = it->second;
                            n -= size_t(nul - p) + 1;
                            p = nul + 1;
                        } else {
                            // The whole chunk was header, so there is nothing to write yet.
                            n = 0;
                        }
                    }
                    if (n > 0 && ::write(fd, p, n) != ssize_t(n))
                        state.SkipWithError("write failed");
                } while (s.avail_out == 0 && rc == Z_OK);
            }
            inflateEnd(&s);
        }
        // Descriptors are closed only after every record has been handled, since one file can span
        // several records.
        for (auto& [name, fd] : files)
            ::close(fd);
        ::close(pkg);
    }
    state.SetItemsProcessed(state.iterations() * f.bytes);
    fs::remove_all(dest);
}

void BM_GzipTarShell(benchmark::State& state)
{
    Fixture& f = Shared();
    if (f.tarball.empty()) {
        state.SkipWithError("gzip or tar not available");
        return;
    }
    const std::string dest = f.folder + "/out-tar";
    // Both paths are single-quoted so the shell takes them whole.
    const std::string cmd = "gzip -dc '" + f.tarball + "' | tar -x -C '" + dest + "'";
    for (auto _ : state) {
        state.PauseTiming();
        FreshFolder(dest);
        state.ResumeTiming();
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("gzip | tar failed");
    }
    state.SetItemsProcessed(state.iterations() * f.bytes);
    fs::remove_all(dest);
}

// Real time is used because the shell reference spends its work in child processes, whose CPU time
// the benchmark thread does not see.
BENCHMARK(BM_UnpackPackage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ZlibWriteReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GzipTarShell)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    const auto rates = benchratio::RunAll(argc, argv);
    // The names carry the suffixes the library adds for Iterations(3) and UseRealTime, which is
    // how the reporter stores the rates.
    benchratio::PrintRatio(rates, "BM_UnpackPackage/iterations:3/real_time", "BM_ZlibWriteReference/iterations:3/real_time",
                           "bytes/s");
    benchratio::PrintRatio(rates, "BM_UnpackPackage/iterations:3/real_time", "BM_GzipTarShell/iterations:3/real_time",
                           "bytes/s");
    // Removes the whole temporary folder, package and tarball included.
    fs::remove_all(Shared().folder);
    return 0;
}
