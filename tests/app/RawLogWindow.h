#pragma once
// A free-running main window on the test's port that logs raw replies, without time
// stamps, to raw.log in the given folder.
#include "app/VeltromWindow.h"

#include "TestSupport.h"
#include "app/TextLogger.h"
#include "app/comms/DcComms.h"
#include "platform/NumberFormat.h"

#include <memory>
#include <optional>

inline std::unique_ptr<TfrmVeltrom> OpenRawLoggingWindow(const testsupport::TempDir& dir)
{
    platform::NumberFormat::SetDecimalSeparator('.');
    auto w = std::make_unique<TfrmVeltrom>();
    w->FormCreate();
    w->SetAltMode(amFreeRunning);
    w->SetLogFormat(lfRaw);
    w->Logger()->TimeStamp = false;
    const std::string log = dir.file("raw.log");
    w->Logger()->ChooseFile = [log](const app::LogSaveRequest&) { return std::optional<std::string>(log); };
    w->mnuLogRecordClick();
    return w;
}
