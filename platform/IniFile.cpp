/*
 * Reads and writes profile files through a line model. Parse splits the text into Line records,
 * each keeping its raw line with its kind, name and value offset. FindSection finds the first
 * matching section range, and FindKey the first matching key in it. A read runs ReadAll, Parse and
 * the lookup. A write resolves the path, takes FileLock, rereads the file, rebuilds it with
 * UpdateProfileText and replaces it with WriteAtomically. Failures leave their error through
 * SaveLastError or SetLastError.
 */
#include "IniFile.h"

#include "ErrorReport.h"
#include "Folders.h"
#include "LastError.h"
#include "Text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::ini {

namespace {

// A file over this size fails to read with EFBIG rather than counting as missing, so a write to it
// fails instead of replacing it.
constexpr size_t kMaxFileSize = size_t(64) << 20;

// Reads the whole file; nothing when it is missing (ENOENT) or cannot be read. Anything
// but a regular file (a FIFO would block for ever) is not read and is reported once.
std::optional<std::string> ReadAll(const std::string& path, bool& missing)
{
    missing = false;
    std::string out;
    const int err = ReadRegularFile(path, out, kMaxFileSize);
    if (err == 0)
        return out;
    // Only ENOENT counts as missing, which lets WriteProfileString start from empty text while any
    // other failure stops the write.
    missing = err == ENOENT;
    if (err == EINVAL)
        ReportErrorOnce("ini:" + path, "The settings file " + path + " is not a regular file: it is not read, and defaults are used.");
    // errno is set again so that SaveLastError stores the read's error, not one left behind by the
    // report.
    errno = err;
    SaveLastError();
    return std::nullopt;
}

enum class LineKind { Blank, Comment, Section, Key };

struct Line {
    std::string raw;   // as in the file, without its LF (a CR stays)
    LineKind kind = LineKind::Blank;
    std::string name;  // section or key name, trimmed
    size_t valueAt = std::string::npos;  // offset of the value in raw (after "="), npos when no "="
};

std::vector<Line> Parse(const std::string& content)
{
    std::vector<Line> lines;
    size_t start = 0;
    // A final LF yields no empty last line: "a\nb\n" and "a\nb" both give two lines, and empty
    // text gives none.
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        Line line;
        line.raw = content.substr(start, end - start);
        std::string body = line.raw;
        // The CR is dropped only to classify the line. raw keeps it, so an untouched CR LF line is
        // written back unchanged.
        if (!body.empty() && body.back() == '\r')
            body.pop_back();
        const std::string trimmed = text::Trim(body);
        if (trimmed.empty()) {
            line.kind = LineKind::Blank;
        } else if (trimmed[0] == ';') {
            line.kind = LineKind::Comment;
        } else if (trimmed[0] == '[') {
            line.kind = LineKind::Section;
            const size_t close = trimmed.find(']');
            // Without a closing "]" the rest of the line is the name, so "[ a b" names section "a
            // b". Any text after "]" is ignored.
            line.name = text::Trim(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1));
        } else {
            line.kind = LineKind::Key;
            const size_t eq = body.find('=');
            // Without "=" the whole line is the key name, and valueAt stays npos, which reads as
            // an empty value.
            line.name = text::Trim(body.substr(0, eq));
            if (eq != std::string::npos)
                line.valueAt = eq + 1;
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Index of the first section line with that name, and the end of its range.
bool FindSection(const std::vector<Line>& lines, const std::string& wanted, size_t& begin, size_t& end)
{
    const std::string section = text::Trim(wanted);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != LineKind::Section || !text::SameText(lines[i].name, section))
            continue;
        begin = i;
        end = i + 1;
        // The range ends at the next section line of any name, so a later repeat of the same
        // section is never searched.
        while (end < lines.size() && lines[end].kind != LineKind::Section)
            ++end;
        return true;
    }
    return false;
}

std::optional<size_t> FindKey(const std::vector<Line>& lines, size_t begin, size_t end, const std::string& wanted)
{
    const std::string key = text::Trim(wanted);
    for (size_t i = begin + 1; i < end; ++i)
        if (lines[i].kind == LineKind::Key && text::SameText(lines[i].name, key))
            return i;
    return std::nullopt;
}

std::string ValueOf(const Line& line)
{
    if (line.valueAt == std::string::npos)
        return {};
    std::string value = text::Trim(line.raw.substr(line.valueAt));
    // Example: the raw value ' "a b" ' gives a b. A value of "a keeps its quote because its two
    // ends differ.
    if (value.size() >= 2 && value.front() == value.back() && (value.front() == '"' || value.front() == '\''))
        value = value.substr(1, value.size() - 2);
    return value;
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// Names and values that cannot change the file's structure.
bool ValidEntry(const std::string& section, const std::string& key, const std::string& value)
{
    const std::string trimmedKey = text::Trim(key);
    // Each rule keeps the written line parsing the same way on the next read. An "=" in the key
    // would split it elsewhere, a "]" would cut the section name, and a leading "[" or ";" would
    // turn the key line into a section or a comment.
    return !text::Trim(section).empty() && !trimmedKey.empty() && !HasLineBreak(section) && !HasLineBreak(key)
        && !HasLineBreak(value) && section.find(']') == std::string::npos && key.find('=') == std::string::npos
        && trimmedKey[0] != '[' && trimmedKey[0] != ';';
}

// Holds an exclusive flock on the lock file beside the INI file.
class FileLock {
public:
    explicit FileLock(const std::string& path)
    {
        const size_t slash = path.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
        const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
        // The lock is taken on a separate file because WriteAtomically replaces the INI file by
        // rename, and a lock on the old file would not cover the new one.
        m_fd = open((dir + "/." + base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd >= 0)
            while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FileLock()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace

bool WriteAtomically(const std::string& path, const std::string& content, mode_t mode)
{
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // The temporary file sits in the same folder, so the rename stays on one file system and
    // replaces the file in one step.
    std::string tmp = dir + "/." + base + ".XXXXXX";
    const int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        SaveLastError();
        return false;
    }
    // fchmod is not masked by umask, so the file gets exactly the requested mode.
    bool ok = fchmod(fd, mode) == 0;
    size_t done = 0;
    while (ok && done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as a failure, so the loop cannot spin.
        ok = n > 0;
        if (ok)
            done += size_t(n);
    }
    // fsync runs before rename, so after a crash the name points at complete data.
    ok = ok && fsync(fd) == 0;
    if (!ok)
        SaveLastError();
    close(fd);
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
        SaveLastError();
        ok = false;
    }
    if (!ok)
        unlink(tmp.c_str());
    return ok;
}

std::string ResolveIniPath(const std::string& fileName)
{
    if (fileName.empty() || fileName.find('/') != std::string::npos)
        return fileName;
    return ConfigDir() + "/" + fileName;
}

std::string ReadProfileString(const std::string& fileName, const std::string& section, const std::string& key,
                              const std::string& def)
{
    const std::string fallback = text::TrimRight(def);
    bool missing = false;
    const auto content = ReadAll(ResolveIniPath(fileName), missing);
    if (!content)
        return fallback;
    const auto value = FindProfileValue(*content, section, key);
    return value ? *value : fallback;
}

std::optional<std::string> FindProfileValue(const std::string& content, const std::string& section,
                                            const std::string& key)
{
    const auto lines = Parse(content);
    size_t begin = 0, end = 0;
    if (!FindSection(lines, section, begin, end))
        return std::nullopt;
    const auto at = FindKey(lines, begin, end, key);
    if (!at)
        return std::nullopt;
    return ValueOf(lines[*at]);
}

bool WriteProfileString(const std::string& fileName, const std::string& section, const std::string& key,
                        const std::string& value)
{
    if (fileName.empty() || !ValidEntry(section, key, value)) {
        SetLastError(EINVAL);
        return false;
    }
    std::string path = ResolveIniPath(fileName);
    // A link stays a link: the file it points to is the one rewritten.
    struct stat st {};
    // Only a link is resolved. The lock, the temporary file and the rename then act in the
    // target's folder, and the link itself survives.
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (!realpath(path.c_str(), resolved)) {
            SaveLastError();
            return false;
        }
        path = resolved;
    }
    const size_t slash = path.rfind('/');
    // A failure here is not checked; the lock or the write then fails and records the error.
    if (slash != std::string::npos && slash > 0)
        MakePath(path.substr(0, slash), 0700);

    FileLock lock(path);
    if (!lock.ok()) {
        SaveLastError();
        return false;
    }
    bool missing = false;
    const auto content = ReadAll(path, missing);
    if (!content && !missing)
        return false;
    const std::string text = content ? *content : std::string();
    mode_t mode = 0600;
    // An existing file keeps its permission bits, and a new one gets 0600.
    if (content && stat(path.c_str(), &st) == 0)
        mode = st.st_mode & 07777;

    return WriteAtomically(path, UpdateProfileText(text, section, key, value), mode);
}

std::string UpdateProfileText(const std::string& text, const std::string& section, const std::string& key,
                              const std::string& value)
{
    if (!ValidEntry(section, key, value))
        return text;
    const std::string trimmedKey = text::Trim(key);
    const size_t firstLf = text.find('\n');
    // The first line decides the line end used for new lines: a text starting "a\r\nb" gets its
    // new lines with CR LF.
    const bool crlf = firstLf != std::string::npos && firstLf > 0 && text[firstLf - 1] == '\r';
    const std::string cr = crlf ? "\r" : "";
    const bool endedWithLf = text.empty() || text.back() == '\n';

    std::vector<Line> lines = Parse(text);
    const size_t originalCount = lines.size();
    bool addedAtEnd = false;
    size_t begin = 0, end = 0;
    if (FindSection(lines, section, begin, end)) {
        if (const auto at = FindKey(lines, begin, end, key)) {
            Line& line = lines[*at];
            std::string body = line.raw;
            const bool hadCr = !body.empty() && body.back() == '\r';
            if (hadCr)
                body.pop_back();
            // A key line without "=" gets one, so "flag" becomes "flag=" followed by the value.
            std::string head = body + "=";
            if (line.valueAt != std::string::npos) {
                size_t valueStart = line.valueAt;  // the blanks after "=" stay as they were
                while (valueStart < body.size() && (body[valueStart] == ' ' || body[valueStart] == '\t'))
                    ++valueStart;
                // Example: "k =  old" keeps "k =  " and becomes "k =  new".
                head = body.substr(0, valueStart);
            }
            line.raw = head + value + (hadCr ? "\r" : "");
        } else {
            size_t insertAt = end;
            // The new key goes after the section's last non-blank line, so the blank lines before
            // the next section stay after it. An empty section gets the key right after its
            // header.
            while (insertAt > begin + 1 && lines[insertAt - 1].kind == LineKind::Blank)
                --insertAt;
            Line line;
            line.raw = trimmedKey + "=" + value + cr;
            addedAtEnd = insertAt == lines.size();
            lines.insert(lines.begin() + ptrdiff_t(insertAt), line);
        }
    } else {
        Line head, entry;
        head.raw = "[" + text::Trim(section) + "]" + cr;
        entry.raw = trimmedKey + "=" + value + cr;
        lines.push_back(head);
        lines.push_back(entry);
        addedAtEnd = true;
    }
    // A last line without its line end gets one when something follows it now.
    if (!endedWithLf && addedAtEnd && originalCount > 0)
        lines[originalCount - 1].raw += cr;

    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        out += lines[i].raw;
        // When nothing was added at the end, a text without a final LF keeps its last line
        // unterminated.
        if (i + 1 < lines.size() || endedWithLf || addedAtEnd)
            out += '\n';
    }
    return out;
}

}  // namespace platform::ini
