// mkpackage: appends a setup package to a copy of a stub executable.
//
//   mkpackage --stub FILE --out FILE [options] NAME=PATH...
//     --header-count 2|3   header blocks (3 adds the web list)
//     --lang TEXT          LangData block as given (e.g. "*|English|s0=Demo|*")
//     --au TEXT            AUList block, e.g. "|URL|app.upd.info|agent|TOKEN|0|";
//     --web TEXT           WebList block; in both, item 3 is the package token as the user
//                          knows it: it is written in the stored form the stub reads
//     --web-setup URL NAME FILE TOKEN   web list for the setup file FILE served as URL/NAME,
//                          pinning its SHA-256 digest and size (sets --header-count 3)
//     --flags N            trailer flag bits 0, 2, 3, 4 (bit 1 is set for multi-volume)
//     --web-mode --ask --make-agent --is-agent      trailer bytes 66..69 := 1
//     --volume-size N      start a new volume once a volume's records pass N bytes
//     --record-size N      data bytes per record (at most 8 MiB)
//     --store              store the files instead of compressing them
//     --no-checksum        write 1234 (not computed) as every volume's checksum
//     --au-key PEMFILE     put the public half of this Ed25519 key (private or public PEM)
//                          into the AUList block as its sixth item (the agent's pinned key)
//     --sign PEMFILE INFO  sign the written package (first volume) with this Ed25519
//                          private key and store the base64 signature and the package's
//                          size as "SignatureOfUpdateFile" and "SizeOfUpdateFile" in
//                          [NewSetup] of the existing INI file INFO (a path from the
//                          current folder), which is left with mode 0644
//   NAME is the name stored in the package ("engine* /S" marks the engine with switches);
//   a file's date is its modification time.
//   mkpackage --info OUT TOKEN BODYFILE   writes a scrambled update-information text.
// Any failure ends the program with a message on stderr and a non-zero exit code.
#include "tools/mkpackage/PackageSigner.h"
#include "tools/mkpackage/PackageWriter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

uint32_t FileDate(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    std::tm tm{};
    localtime_r(&st.st_mtime, &tm);
    return mkpackage::DosDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

int Usage()
{
    std::cerr << "usage: mkpackage --stub FILE --out FILE [--au-key PEM] [--sign PEM INFO] [options] NAME=PATH...\n"
                 "       mkpackage --info OUT TOKEN BODYFILE\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
try {
    mkpackage::Package p;
    std::string out, stubPath;
    size_t recordSize = mkpackage::kMaxRecordData;
    bool store = false;
    std::vector<std::pair<std::string, std::string>> files;
    std::string auKeyFile, signKeyFile, signInfoFile;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--info") {
            if (argc - i < 4)
                return Usage();
            const std::string target = argv[i + 1], token = argv[i + 2], body = ReadAll(argv[i + 3]);
            std::ofstream f(target, std::ios::binary | std::ios::trunc);
            f << mkpackage::InfoText("1", token, "", "", body);
            if (!f.flush())
                throw std::runtime_error("cannot write " + target);
            return 0;
        }
        if (a == "--stub") {
            stubPath = next();
            p.stub = ReadAll(stubPath);
        }
        else if (a == "--out")
            out = next();
        else if (a == "--header-count")
            p.headerCount = uint8_t(std::stoi(next()));
        else if (a == "--lang")
            p.langData = next();
        else if (a == "--au")
            p.auList = mkpackage::WithStoredToken(next());
        else if (a == "--web")
            p.webList = mkpackage::WithStoredToken(next());
        else if (a == "--web-setup") {
            const std::string url = next(), name = next(), file = next(), token = next();
            const std::string bytes = ReadAll(file);
            p.webList = mkpackage::WebList(url, name, false, token, int64_t(bytes.size()), mkpackage::Sha256Hex(bytes));
            p.headerCount = 3;
        } else if (a == "--flags")
            p.flags = uint8_t(std::stoi(next()));
        else if (a == "--web-mode")
            p.webMode = 1;
        else if (a == "--ask")
            p.askBeforeDownload = 1;
        else if (a == "--make-agent")
            p.makeAgent = 1;
        else if (a == "--is-agent")
            p.isAgent = 1;
        else if (a == "--volume-size")
            p.volumeSize = std::stoull(next());
        else if (a == "--record-size")
            recordSize = std::stoull(next());
        else if (a == "--store")
            store = true;
        else if (a == "--no-checksum")
            p.computeChecksum = false;
        else if (a == "--au-key")
            auKeyFile = next();
        else if (a == "--sign") {
            signKeyFile = next();
            signInfoFile = next();
        }
        else if (a.rfind("--", 0) == 0) {
            std::cerr << "mkpackage: unknown option " << a << "\n";
            return Usage();
        }
        else {
            const size_t eq = a.rfind('=');
            if (eq == std::string::npos || eq == 0)
                return Usage();
            files.emplace_back(a.substr(0, eq), a.substr(eq + 1));
        }
    }
    if (out.empty())
        return Usage();
    if (!auKeyFile.empty()) {
        // The key goes in as item 5: pad the list to five items first.
        std::string list = p.auList.empty() ? std::string("|") : p.auList;
        if (list.back() != '|')
            list += '|';
        for (size_t items = size_t(std::count(list.begin(), list.end(), '|')) - 1; items < 5; ++items)
            list += '|';
        p.auList = list + mkpackage::PublicKeyBase64(ReadAll(auKeyFile)) + "|";
    }
    for (const auto& [name, path] : files) {
        mkpackage::File f;
        f.name = name;
        f.data = ReadAll(path);
        f.dosDateTime = FileDate(path);
        f.storage = store ? mkpackage::Storage::Stored : mkpackage::Storage::Compressed;
        f.recordData = recordSize;
        p.items.push_back(mkpackage::FileItem(std::move(f)));
    }
    const std::vector<std::string> written = mkpackage::WritePackage(p, out);
    for (const std::string& volume : written)
        std::cout << volume << "\n";
    // A package around a program runs like the program: it keeps the stub's execute bits.
    struct stat st;
    if (::stat(stubPath.c_str(), &st) == 0 && (st.st_mode & 0111))
        ::chmod(out.c_str(), st.st_mode & 0777);
    if (!signKeyFile.empty())
        mkpackage::SignPackageFile(ReadAll(signKeyFile), written.front(), signInfoFile);
    return 0;
} catch (const std::exception& e) {
    std::cerr << "mkpackage: " << e.what() << "\n";
    return 1;
}
