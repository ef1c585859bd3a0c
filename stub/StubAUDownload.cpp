// The agent's downloads: the update information, the update package and the inform text,
// from a folder or over HTTP, with the checks that a package and an inform text belong to
// this program and that a package is the publisher's.
#include "StubAU.h"

#include "CommUtils.h"
#include "InetHTTP.h"
#include "StubGlob.h"
#include "StubStatus.h"
#include "StubUtilSettings.h"
#include "platform/Text.h"
#include "stub/utils/SUB.h"
#include "stub/utils/Files.h"
#include "stub/utils/KDebug.h"
#include "stub/utils/UtilsPaths.h"
#include "stub/utils/UtilsPump.h"
#include "stub/utils/UtilsText.h"

#include <QByteArray>

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>

namespace StubAU {

namespace {

// Putting the process id first lets lines from several agent processes in one debug output be told
// apart.
void DebugLinePid(const std::string& text) { KDebug::DebugWriteLn(std::to_string(getpid()) + text); }

bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A name the agent may write into its own folder: plain, and none of its two settings files.
std::string DownloadName(const std::string& fileName, int kind)
{
    // Packages and inform texts may not take a settings file's name, so a download cannot replace
    // the stored settings; only the update information, kind 1, may carry such a name.
    const std::string name = SafeFileNamePart(fileName);
    if (kind != dkInfo
        && (name == SafeFileNamePart(StubUtil::GetOriginalIniName()) || name == SafeFileNamePart(StubUtil::GetInfoIniName())))
        return {};
    return name;
}

// Copies a folder's file into the download folder; with `show`, ten paced progress steps.
// What stands under the name there goes first and the copy is a new file: a link left
// there is replaced, never written through.
bool CopyFromFolder(const std::string& source, const std::string& target, bool show)
{
    std::error_code ec;
    // A missing or empty source fails here; the error_code overload keeps file_size from throwing.
    if (std::filesystem::file_size(source, ec) == 0 || ec)
        return false;
    // Removing the target first, with ENOENT meaning nothing was there, lets copy_file with
    // copy_options::none create a new file; a symbolic link there is deleted, not followed.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT)
        return false;
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::none, ec);
    if (ec)
        return false;
    if (show) {
        // The bar is set up, stepped ten times 300 ms apart (about three seconds of pumped pause)
        // and reset; it only paces the display, as the copy has already finished.
        ProgressCallback(0, 0, 10, 0, 1, "");
        for (int i = 0; i < 10; ++i) {
            ProgressCallback(1, 0, 0, 0, 0, "");
            Utils::DelayPumped(300, 0);
        }
        ProgressCallback(0, 0, 0, 0, 0, "");
    }
    return true;
}

std::optional<QByteArray> FromBase64(const std::string& text)
{
    // Blanks around the text are trimmed first, and AbortOnBase64DecodingErrors turns any invalid
    // character into a failure instead of skipping it.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(platform::text::Trim(text)),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// A read-only mapping of a whole file (an empty file maps to nothing).
class MappedFile {
public:
    explicit MappedFile(const std::string& path)
    {
        // A file that cannot be opened leaves ok() false.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat st {};
        // Only a regular file counts; a folder or device path stays not ok.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            m_ok = true;
            m_size = size_t(st.st_size);
            // mmap with length 0 fails, so an empty file is ok with no mapping, and data() then
            // returns null.
            if (m_size > 0) {
                // A private read-only mapping stays valid after the descriptor is closed below, so
                // the descriptor is released at once.
                m_data = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd, 0);
                m_ok = m_data != MAP_FAILED;
            }
        }
        ::close(fd);
    }
    ~MappedFile()
    {
        // Unmaps only what the constructor mapped: a failed mmap leaves MAP_FAILED, and an empty
        // or unopened file leaves null.
        if (m_size > 0 && m_data != MAP_FAILED && m_data != nullptr)
            ::munmap(m_data, m_size);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    bool ok() const { return m_ok; }
    const unsigned char* data() const { return m_size > 0 ? static_cast<const unsigned char*>(m_data) : nullptr; }
    size_t size() const { return m_size; }

private:
    void* m_data = nullptr;
    size_t m_size = 0;
    bool m_ok = false;
};

}  // namespace

std::string ReadInfoSignatureOfUpdateFile()
{
    // Read as text from section NewSetup of the update information file, with an empty text as the
    // default.
    return StubUtil::ReadSettingText({StubUtil::TSettingsFile::Info, "NewSetup", kSignatureKey,
                                      StubUtil::TSettingKind::Text, "", -1});
}

std::string CheckUpdateSignature(const std::string& fileName, const std::string& publicKeyBase64,
                                 const std::string& signatureBase64)
{
    // Checks run from cheapest to dearest, each failing with its own text: no key, key not 32
    // bytes, no signature, signature not 64 bytes, file unreadable.
    if (platform::text::Trim(publicKeyBase64).empty())
        return "No Update Key!";
    const auto key = FromBase64(publicKeyBase64);
    if (!key || key->size() != 32)
        return "Bad Update Key!";
    if (platform::text::Trim(signatureBase64).empty())
        return "No Signature!";
    const auto signature = FromBase64(signatureBase64);
    if (!signature || signature->size() != 64)
        return "Bad Signature!";
    const MappedFile file(fileName);
    if (!file.ok())
        return "File not Found!";

    // The raw 32 bytes become an Ed25519 key. Ed25519 needs a null digest in EVP_DigestVerifyInit
    // and signs the whole message in one pass, hence the single EVP_DigestVerify over the mapping.
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->constData()),
                                    size_t(key->size())),
        &EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return "Bad Update Key!";
    // An empty file has no mapping, so a pointer to one dummy byte with length 0 stands in for the
    // empty message rather than passing null.
    static const unsigned char kNothing = 0;
    const int verified =
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->constData()),
                         size_t(signature->size()), file.size() > 0 ? file.data() : &kNothing, file.size());
    // Only 1 is success; 0 (mismatch) and negative values (errors) both read as a bad signature.
    return verified == 1 ? std::string() : "Bad Signature!";
}

void ShowDownloadCaption(int kind)
{
    std::string text;
    if (kind == dkInfo)
        text = StubUtil::ReadOrigAutoUpdateString("s31", "Downloading INFO File...");
    else if (kind == dkUpdate)
        text = StubUtil::ReadOrigAutoUpdateString("s32", "Downloading UPDATE File...");
    else if (kind == dkInform)
        text = StubUtil::ReadOrigAutoUpdateString("s33", "Downloading INFORM File...");
    // Without a host label the caption text is read but shown nowhere.
    if (QLabel* label = AgentHost().statusLabel ? AgentHost().statusLabel() : nullptr)
        StubUtil::SetControlTextAndFont(label, text, StubUtil::ReadOrigFontName(), StubUtil::ReadOrigFontSize(),
                                        StubUtil::ReadOrigCharSet());
}

bool DownloadTokenMatches(const TGFileInfo& stubPackage, const std::string& fileName, int kind)
{
    // An update package is opened as a package and compared by its plain token; a damaged or
    // absent token on either side never matches.
    if (kind == dkUpdate)
        return SameToken(TGFileInfo(fileName).AUToken(true), stubPackage.AUToken(true));
    if (kind == dkInform) {
        std::string text;
        // An inform text is read up to InetHTTP::kDataLimit bytes and its token is split off by
        // ParseInfoText.
        ReadFileToString(fileName, int64_t(InetHTTP::kDataLimit), text);
        std::optional<std::string> token;
        std::string body;
        ParseInfoText(text, token, body);
        return SameToken(token, stubPackage.AUToken(true));
    }
    // The update information, kind 1, and any unknown kind never match.
    return false;
}

bool DownloadFileAU(const std::string& location, const std::string& fileName, int kind, std::string& errorText)
{
    bool result = false;
    std::string data;
    errorText.clear();
    std::string target;
    // An empty name (a bare path, ".", "..", or a settings file's name for kinds 2 and 3) ends
    // below as "Bad File Name!".
    const std::string name = DownloadName(fileName, kind);
    // In test mode every location becomes the test folder, and the HTTP branch is skipped there,
    // so only a folder can supply a file.
    const std::string where = TestMode ? TestModeURL : location;
    const bool local = IsLocalLocation(where);

    std::string source = (local ? Utils::FixTrailingBackslash(where, true) : where + "/") + name;
    DebugLinePid(" DownloadFileAU: " + RedactLocation(source));
    WriteDebugLog("TestMode=" + Utils::BoolToText(TestMode));
    WriteDebugLog("Download START: " + RedactLocation(source));

    // The window is shown only for a package download that asks for confirmation, and not during
    // the tick of a user-asked probe (ProbeNowMode 1).
    const bool show = kind == dkUpdate && StubUtil::ReadInfoRequestConfirmationBeforeDownload() && ProbeNowMode != 1;
    const TAgentHost& host = AgentHost();
    if (show && host.showWindow)
        host.showWindow(true);
    ShowDownloadCaption(kind);

    // The update information goes beside the agent, where the settings are read; packages
    // and inform texts go to the download folder, where nothing else lives.
    const std::string folder = StubUtil::GetAgentFolder();
    const std::string downloads = StubUtil::GetDownloadFolder();
    if (name.empty()) {
        errorText = "Bad File Name!";
    } else if (kind != dkInfo && !StubUtil::EnsureDownloadFolder()) {
        errorText = "No Download Folder!";
        WriteDebugLog("ERROR: " + errorText + " " + downloads);
    } else if (local && IsRegularFile(source)) {
        if (kind == dkInfo) {
            ReadFileToString(source, int64_t(InetHTTP::kDataLimit), data);
        } else {
            target = downloads + name;
            CopyFromFolder(source, target, show);
        }
    } else if (local) {
        errorText = "File not Found!";
    } else if (!TestMode && InetHTTP::IsInternetConnected()) {
        Utils::DelayPumped(500, 0);
        // The abort flag is cleared before each HTTP download so that an earlier abort cannot
        // cancel this one; it is read again below to choose the message.
        InetHTTP::SetDownloadAbort(false);
        if (kind != dkInfo)
            target = downloads + name;
        CreateProgBar();
        // The download gets the main window as owner only during the tick of a user-asked probe.
        QWidget* window = ProbeNowMode == 1 && host.window ? host.window() : nullptr;
        // A file may differ from its announced size only as far as the size check allows;
        // a server that sends more is cut off there.
        int64_t limit = -1;
        if (kind != dkInfo) {
            const int64_t announced =
                kind == dkUpdate ? StubUtil::ReadInfoSizeOfUpdateFile() : StubUtil::ReadInfoSizeOfInformFile();
            // Example: an announced size of 5000 gives a limit of 5099, the largest size
            // CheckDownloadSize still accepts (difference 99 < 100); a negative announcement is
            // clamped to 0.
            limit = std::max<int64_t>(0, announced + kSizeTolerance - 1);
        }
        // The target stays empty for kind 1, and the text is then taken from data below.
        InetHTTP::HTTP_DownloadFile(window, source, target, data, ProgBar, errorText, limit);
        Utils::DelayPumped(500, 0);
    }

    if (show && host.showWindow)
        host.showWindow(false);
    WriteDebugLog("Download END:   " + RedactLocation(source));

    // The update information is checked for an error text and written beside the agent whatever
    // the outcome, even when empty; success needs no error and some data.
    if (kind == dkInfo) {
        if (errorText.empty() && !data.empty())
            CommUtils::GetDownloadErrorText("", data, RedactLocation(source), "", errorText);
        result = errorText.empty() && !data.empty();
        if (!name.empty())
            WriteTextToFile(folder + name, data);
        return result;
    }

    const std::string buttons = StubUtil::ReadOrigBtnText();
    const int charset = StubUtil::ReadOrigCharSet();
    // A package or inform text counts only when it arrived without error and carries this
    // package's token; a package must also verify against the key in update-list item 5.
    if (errorText.empty() && !target.empty()) {
        result = true;
        std::string failure;
        if (!DownloadTokenMatches(OwnPackage(), target, kind)) {
            CommUtils::GetDownloadErrorText(target, "", RedactLocation(source), "Bad Secret Token!", failure);
        } else if (kind == dkUpdate) {
            failure = CheckUpdateSignature(target, SUB::Item(OwnPackage().AUList, kAUListPublicKeyItem, ""),
                                           ReadInfoSignatureOfUpdateFile());
        }
        if (!failure.empty()) {
            result = false;
            // A rejected file is deleted, so nothing that failed a check stays in the download
            // folder, and the failure is shown in an error box.
            errorText = failure;
            ::unlink(target.c_str());
            WriteDebugLog("ERROR: " + errorText);
            Utils::MsgError(0, errorText, StubUtil::ReadOrigError(), buttons, charset);
        }
    }
    // The attention box appears only when the update information asks for confirmation; its text
    // names an abort first, then a missing folder file, then an HTTP failure, and only an HTTP
    // address is redacted.
    if (!errorText.empty() && source.size() > 2 && StubUtil::ReadInfoRequestConfirmationBeforeDownload()) {
        std::string text;
        if (InetHTTP::GetDownloadAbort())
            text = StubUtil::ReadOrigAutoUpdateString("s3", "File Download Aborted!");
        else if (local)
            text = StubUtil::ReadOrigAutoUpdateString("s4", "File not Found!") + "<P><P>" + source;
        else
            text = StubUtil::ReadOrigAutoUpdateString("s5", "Unable to Download File!") + "<P><P>" + RedactLocation(source);
        WriteDebugLog("ATTENTION: " + text);
        Utils::MsgAttention(0, text, StubUtil::ReadOrigAttention(), buttons, charset, 0);
    }
    return result;
}

}  // namespace StubAU
