#pragma once
// INI files with the Windows profile-file behaviour, read and written by our own code:
// - "[section]" lines open sections; "key=value" lines belong to the last section opened;
//   lines starting with ";" are comments; a line without "=" is a key with an empty value.
// - Section and key names compare without ASCII case, blanks around them ignored; the
//   first matching section and, in it, the first matching key win.
// - A value is the text after the first "=", trimmed, with one matching pair of surrounding
//   double or single quotes removed. Bytes are not converted.
// - A missing file reads as all defaults; CR LF and LF line ends are both accepted.
// - Writing creates the file, the section or the key as needed, replaces the value of the
//   first matching key and keeps every other line byte for byte, in the file's own line-end
//   style (LF for a new file). A write is a temporary file in the same folder, fsync and
//   rename, under an exclusive flock on a lock file beside it, so concurrent writers of one
//   file lose nothing and a crash leaves the old or the new file.
#include <sys/types.h>

#include <optional>
#include <string>

namespace platform::ini {

// A bare file name (no "/") stands for a file in the per-user configuration folder.
std::string ResolveIniPath(const std::string& fileName);

// The value, or the default with its trailing blanks removed.
std::string ReadProfileString(const std::string& fileName, const std::string& section, const std::string& key,
                              const std::string& def);

// False for an empty file name, section or key, for names or values that would change the
// file's structure (line breaks, "]" in a section, "=" in a key, a key starting with "[" or
// ";"), or when the file cannot be written (platform::GetLastError tells why).
bool WriteProfileString(const std::string& fileName, const std::string& section, const std::string& key,
                        const std::string& value);

// The same rules on a text in memory: the value of the key, nothing when section or key is
// missing; and the text after a write (unchanged for a refused section, key or value).
std::optional<std::string> FindProfileValue(const std::string& content, const std::string& section,
                                            const std::string& key);
std::string UpdateProfileText(const std::string& content, const std::string& section, const std::string& key,
                              const std::string& value);

// Replaces the file with the text as a write above does, without its lock: a temporary file
// beside it with the mode, fsync and rename. False when it cannot (platform::GetLastError
// tells why); nothing is left behind then.
bool WriteAtomically(const std::string& path, const std::string& content, mode_t mode);

}  // namespace platform::ini
