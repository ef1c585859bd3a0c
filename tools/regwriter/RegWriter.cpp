// Test fixture: writes string values into a registry folder, one save per value.
//   regwriter <folder> <prefix> <count>   writes <prefix><i> = "v<i>" for i = 0..count-1
//   regwriter <folder> <prefix> loop      writes <prefix><i> for ever, printing i after each save
//   a fourth argument <ms> waits that long for a lock another process holds (else the
//   store's own limit), for runs that must not give up while another writer is busy
// Values go to HKEY_CURRENT_USER\Test. Exit code 0 when every write succeeded.
#include "platform/RegistryStore.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: regwriter <folder> <prefix> <count|loop> [lock-wait-ms]\n");
        return 2;
    }
    namespace reg = platform::registry;
    reg::Store store(argv[1]);
    if (argc == 5)
        store.SetLockWait(std::chrono::milliseconds(std::strtol(argv[4], nullptr, 10)));
    const std::string prefix = argv[2];
    const bool loop = std::string(argv[3]) == "loop";
    const long count = loop ? -1 : std::strtol(argv[3], nullptr, 10);
    try {
        for (long i = 0; loop || i < count; ++i) {
            const std::string value = "v" + std::to_string(i) + std::string(1, '\0');
            store.SetValue(reg::HKEY_CURRENT_USER, "Test", prefix + std::to_string(i), reg::REG_SZ, value, true);
            if (loop) {
                std::printf("%ld\n", i);
                std::fflush(stdout);
            }
        }
        store.SavePending();  // a write that waited for the lock counts only once saved
    } catch (const reg::Error& e) {
        std::fprintf(stderr, "regwriter: %s\n", e.what());
        return 1;
    }
    return 0;
}
