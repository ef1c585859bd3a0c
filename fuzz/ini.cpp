// INI texts from outside: any bytes must read without a crash, and a write must keep the
// text readable with the written value found again and every other key unchanged.
#include "platform/IniFile.h"
#include "platform/Text.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace platform::ini;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The first line names the section and key to look for, the rest is the file.
    const size_t eol = input.find('\n');
    const std::string head = eol == std::string::npos ? input : input.substr(0, eol);
    const std::string content = eol == std::string::npos ? std::string() : input.substr(eol + 1);
    const size_t slash = head.find('/');
    const std::string section = head.substr(0, slash);
    const std::string key = slash == std::string::npos ? "k" : head.substr(slash + 1);

    const auto before = FindProfileValue(content, section, key);
    const auto other = FindProfileValue(content, "other", "x");
    const std::string updated = UpdateProfileText(content, section, key, "v1");
    if (updated == content)
        return 0;  // refused names
    if (FindProfileValue(updated, section, key) != std::string("v1"))
        std::abort();
    if (!platform::text::SameText(platform::text::Trim(section), "other") && FindProfileValue(updated, "other", "x") != other)
        std::abort();
    (void)before;
    return 0;
}
