// Feeds arbitrary bytes as a package file to the package reader: trailer, data-end mark,
// checksum and header lists must be read or refused, never crash, hang or read wildly.
#include "stub/PackX.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {
std::string Folder()
{
    static const std::string folder = [] {
        char tmpl[] = "/tmp/fuzz-package-info-XXXXXX";
        const char* made = mkdtemp(tmpl);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = Folder() + "/package";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    PackageTrailer trailer;
    ReadPackageTrailer(path, -1, trailer);
    if (trailer.TrailerSize > uint32_t(kTrailerSize))
        __builtin_trap();
    (void)FileChecksum(path, trailer.TrailerSize);
    PackX::ResetLangSection();
    PackX::SetUserLanguageSource([] { return std::string("GERMAN"); });
    const TGFileInfo info(path);
    if (info.LangData.size() + info.AUList.size() + info.WebList.size() > size)
        __builtin_trap();
    (void)info.LangString("s0", "def");
    (void)info.FontSize();
    (void)info.Charset();
    (void)info.WebToken(true);
    (void)info.AUToken(true);
    (void)info.OriginalFileName();
    std::optional<std::string> token;
    std::string rest;
    ParseInfoText(std::string(reinterpret_cast<const char*>(data), size), token, rest);
    return 0;
}
