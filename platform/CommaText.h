#pragma once
// The one splitter of comma text (a list written as one line, fields separated by commas):
// - blanks and control characters (bytes <= 0x20) before a field are skipped;
// - a field is a double-quoted run ("" stands for one quote; an unclosed quote runs to
//   the end) or a run of bytes above 0x20 other than ',';
// - blanks after a field, a comma, and blanks after the comma are skipped;
// - an empty field between two commas counts, and so does one after a comma that is the
//   last character of the line;
// - a NUL byte either ends the line (NulByte::EndsLine, for texts that came through a
//   C string) or is one more blank (NulByte::Blank, for bytes received from a device).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class NulByte { EndsLine, Blank };

// Calls visit(index, field) for each field in order until it returns true; returns that
// result. A quoted field is handed over from a buffer reused for the next one.
template <typename Visit>
bool ForEachCommaField(std::string_view line, NulByte nul, Visit visit)
{
    if (nul == NulByte::EndsLine)
        line = line.substr(0, line.find('\0'));
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    size_t i = 0;
    const size_t n = line.size();
    size_t index = 0;
    std::string quoted;
    while (i < n && blank(line[i]))
        ++i;
    while (i < n) {
        std::string_view field;
        if (line[i] == '"') {
            quoted.clear();
            ++i;
            while (i < n) {
                if (line[i] == '"') {
                    if (i + 1 < n && line[i + 1] == '"') {
                        quoted += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                quoted += line[i++];
            }
            field = quoted;
        } else {
            const size_t start = i;
            while (i < n && !blank(line[i]) && line[i] != ',')
                ++i;
            field = line.substr(start, i - start);
        }
        if (visit(index++, field))
            return true;
        while (i < n && blank(line[i]))
            ++i;
        if (i < n && line[i] == ',') {
            ++i;
            if (i == n)
                return visit(index, std::string_view());
            while (i < n && blank(line[i]))
                ++i;
        }
    }
    return false;
}

// Every field of the line.
std::vector<std::string> SplitCommaText(std::string_view line, NulByte nul = NulByte::EndsLine);

}  // namespace platform
