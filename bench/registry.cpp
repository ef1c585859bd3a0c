// Registry throughput: values read through TRegistryCtrl (served from the store's memory)
// against Qt's own settings class reading the same keys from an INI file (also served
// from memory once loaded) - what a Qt program would use instead; and saves of one value
// (lock, serialize, temporary file, fsync, rename) against a reference that writes the
// same hive text with write + fsync + rename directly. Every read's value is checked. The
// registry folder is a fresh temporary one.
#include "bench/support/BenchRatio.h"
#include "components/RegistryCtrl.h"
#include "platform/Folders.h"
#include "platform/RegistryStore.h"

#include <QSettings>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace reg = platform::registry;

// A hive the size of the altimeter program's: its defaults and a few dozen more values.
void FillSettings()
{
    TRegistryCtrl ctrl;
    ctrl.SetRegPath("\\SOFTWARE\\Dovrane\\Veltrom");
    reg::Store::Batch batch(reg::DefaultStore());
    for (int i = 0; i < 40; ++i) {
        ctrl.WriteInteger("Settings", "Integer" + std::to_string(i), i);
        ctrl.WriteFloat("Comms", "Float" + std::to_string(i), i * 1.5);
        ctrl.WriteString("TextLogger", "Text" + std::to_string(i), "/home/user/logs/" + std::to_string(i));
    }
}

void ReadThroughComponent(benchmark::State& state)
{
    TRegistryCtrl ctrl;
    ctrl.SetRegPath("\\SOFTWARE\\Dovrane\\Veltrom");
    std::int64_t sum = 0;
    for (auto _ : state) {
        sum += ctrl.ReadInteger("Settings", "Integer17", 0);
        benchmark::DoNotOptimize(sum);
    }
    if (sum != 17 * std::int64_t(state.iterations()))
        state.SkipWithError("a read gave the wrong value");
    state.SetItemsProcessed(state.iterations());
}

// The same keys in an INI file, read through QSettings.
void ReadThroughQSettings(benchmark::State& state)
{
    const QString file = QString::fromStdString(platform::RegistryDir() + "/reference.ini");
    {
        QSettings ini(file, QSettings::IniFormat);
        for (int i = 0; i < 40; ++i) {
            ini.setValue(QStringLiteral("Settings/Integer%1").arg(i), i);
            ini.setValue(QStringLiteral("Comms/Float%1").arg(i), i * 1.5);
            ini.setValue(QStringLiteral("TextLogger/Text%1").arg(i), QStringLiteral("/home/user/logs/%1").arg(i));
        }
    }
    QSettings ini(file, QSettings::IniFormat);
    std::int64_t sum = 0;
    for (auto _ : state) {
        sum += ini.value(QStringLiteral("Settings/Integer17"), 0).toInt();
        benchmark::DoNotOptimize(sum);
    }
    if (sum != 17 * std::int64_t(state.iterations()))
        state.SkipWithError("a read gave the wrong value");
    state.SetItemsProcessed(state.iterations());
}

void SaveOneValue(benchmark::State& state)
{
    TRegistryCtrl ctrl;
    ctrl.SetRegPath("\\SOFTWARE\\Dovrane\\Veltrom");
    std::int32_t i = 0;
    for (auto _ : state)
        ctrl.WriteInteger("Settings", "Changing", ++i);  // a new value each time: every write saves
    state.SetItemsProcessed(state.iterations());
}

void ReferenceSave(benchmark::State& state)
{
    const std::string folder = platform::RegistryDir();
    const std::string hive = folder + "/HKEY_CURRENT_USER.reg";
    std::string text;
    {
        const int fd = ::open(hive.c_str(), O_RDONLY | O_CLOEXEC);
        char buf[65536];
        ssize_t n;
        while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<std::size_t>(n));
        if (fd >= 0)
            ::close(fd);
    }
    const std::string target = folder + "/reference.reg";
    const std::string tmp = target + ".tmp";
    for (auto _ : state) {
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0) {
            state.SkipWithError("reference write failed");
            break;
        }
        ::close(fd);
        ::rename(tmp.c_str(), target.c_str());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["hive_bytes"] = static_cast<double>(text.size());
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

BENCHMARK(ReadThroughComponent);
BENCHMARK(ReadThroughQSettings);
// Saves share the disk with whatever else runs: several short repetitions of both, randomly
// interleaved, compared by their medians.
BENCHMARK(SaveOneValue)->MinTime(0.3)->Repetitions(8)->UseRealTime();
BENCHMARK(ReferenceSave)->MinTime(0.3)->Repetitions(8)->UseRealTime();

int main(int argc, char** argv)
{
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/regbench-XXXXXX";
    if (!::mkdtemp(folder.data()))
        return 1;
    ::setenv(platform::kRegistryDirVar, folder.c_str(), 1);
    FillSettings();
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    const auto rates = benchratio::RunAll(static_cast<int>(args.size()), args.data());
    const auto median = [&](const std::string& prefix) {
        for (const auto& [name, rate] : rates)
            if (name.rfind(prefix, 0) == 0 && name.size() > 7 && name.compare(name.size() - 7, 7, "_median") == 0)
                return name;
        return prefix;
    };
    benchratio::PrintRatio(rates, "ReadThroughComponent", "ReadThroughQSettings", "reads/s");
    benchratio::PrintRatio(rates, median("SaveOneValue"), median("ReferenceSave"), "saves/s");
    ::nftw(folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
