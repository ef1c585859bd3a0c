#pragma once
// A temporary agent folder for the settings-file tests: the package names "app.upd.info" and
// "app.original", the agent's options at their start values and a fake local clock.
// Everything is put back when the object goes.
#include "stub/StubOptions.h"
#include "stub/StubUtilSettings.h"

#include "TestSupport.h"
#include "platform/DateTime.h"
#include "stub/utils/UtilsText.h"

#include <cstdint>
#include <string>

namespace stubtest {

class AgentFolder {
public:
    AgentFolder()
    {
        StubUtil::SetAgentFolderSource([this] { return m_dir.path(); });
        StubUtil::SetUpdateFileNamesSource([] { return StubUtil::TUpdateFileNames{"app.upd.info", "app.original"}; });
        platform::SetNowSource([this] { return double(nowSeconds) / 86400.0; });
        Utils::SetDateTimeSeparators({'/', ':'});
        StubUtil::ResetAgentOptions();
        StubUtil::ForgetUnstoredProbeSecondsLast();
    }
    ~AgentFolder()
    {
        StubUtil::SetAgentFolderSource({});
        StubUtil::SetUpdateFileNamesSource({});
        StubUtil::ResetAgentOptions();
        StubUtil::ForgetUnstoredProbeSecondsLast();
        platform::SetNowSource({});
    }
    AgentFolder(const AgentFolder&) = delete;
    AgentFolder& operator=(const AgentFolder&) = delete;

    std::string original() const { return m_dir.file("app.original"); }
    std::string info() const { return m_dir.file("app.upd.info"); }
    std::string file(const std::string& name) const { return m_dir.file(name); }
    // Where the agent keeps a package or inform text it has downloaded.
    std::string downloaded(const std::string& name) const
    {
        return m_dir.file(std::string(StubUtil::kDownloadFolderName) + "/" + name);
    }
    const std::string& path() const { return m_dir.path(); }
    void writeOriginal(const std::string& text) const { testsupport::WriteFile(original(), text); }
    void writeInfo(const std::string& text) const { testsupport::WriteFile(info(), text); }

    // Local time in whole seconds since 1899-12-30; 5 Mar 2024 00:00 to start with.
    int64_t nowSeconds = 3918758400;

private:
    testsupport::TempDir m_dir;
};

}  // namespace stubtest
