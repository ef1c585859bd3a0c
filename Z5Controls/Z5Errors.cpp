#include "Z5Errors.h"

#include "platform/Debug.h"
#include "platform/ErrorReport.h"

namespace z5 {

namespace {
ErrorHook& Hook()
{
    static ErrorHook hook;
    return hook;
}
}  // namespace

void SetErrorHook(ErrorHook hook) { Hook() = std::move(hook); }

void HandleException(QObject* sender, const std::exception& e)
{
    try {
        if (Hook())
            Hook()(sender, e);
        else
            platform::ReportException(sender, e);
    } catch (...) {
        // A reporter that fails has nobody left to report to.
    }
}

void Debug(const std::string& text) { platform::DebugLine("z5", text); }

}  // namespace z5
