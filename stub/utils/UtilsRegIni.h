#pragma once
// Reading registry values addressed by one path text ("HKLM\Software\..."), reading and
// writing INI files, and the registered owner and organisation. Nothing here writes the
// registry. Registry paths keep "\" (they are key paths, not file paths).
#include "platform/RegText.h"

#include <cstdint>
#include <string>

namespace Utils {

using platform::registry::HKEY;

constexpr size_t kRegValueBufferSize = 10241;
constexpr size_t kIniValueLimit = 10240;

// Long or short root name, ASCII case ignored; anything else is HKEY_CURRENT_USER.
HKEY GetRootKey(const std::string& name);
void SplitRegPath(const std::string& path, HKEY& root, std::string& subKey);
// One registry view: the 64-bit view flag is the constant false.
bool UseRegistry64();

// A value as text: a 4-byte REG_DWORD as unsigned decimal, a REG_MULTI_SZ of more than 2
// bytes with inner NULs as "<0>", anything else up to its first NUL. The default for a
// missing key or value, or data over 10241 bytes. A few Windows folder values that programs
// ask for by name are answered with their Linux counterparts when the registry has none.
std::string ReadRegString(const std::string& path, const std::string& valueName, const std::string& def,
                          bool use64BitView);

// The value (cut at 10240 bytes); the default for an empty section or key (the file is not
// read) and for an empty value.
std::string ReadIniString(const std::string& fileName, const std::string& section, const std::string& key,
                          const std::string& def);
int64_t ReadIniInt64(const std::string& fileName, const std::string& section, const std::string& key, int64_t def);
bool WriteIniString(const std::string& fileName, const std::string& section, const std::string& key,
                    const std::string& value);
bool WriteIniInt64(const std::string& fileName, const std::string& section, const std::string& key, int64_t value);

std::string GetCurrentVersionKey();
std::string GetRegisteredOwner();
std::string GetRegisteredOrganization();

}  // namespace Utils
