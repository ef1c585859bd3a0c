#pragma once
// Errors of the sonar network library. Internal consistency checks raise EZ5Assert with
// their fixed text; every entry point from the event loop (socket signals, timer ticks,
// posted events) catches and hands the error to one library hook.
#include "platform/ErrorReport.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

class QObject;

class EZ5Assert : public std::runtime_error {
public:
    explicit EZ5Assert(const std::string& text) : std::runtime_error(text) {}
};

namespace z5 {

using ErrorHook = std::function<void(QObject* sender, const std::exception& e)>;
// The default hands the error to the program's reporter; an empty hook restores it.
void SetErrorHook(ErrorHook hook);
void HandleException(QObject* sender, const std::exception& e);

// The program's guard (platform::Guarded) with the library hook as its handler; for use at
// the library's event-loop entry points.
template <typename Fn>
void Guarded(QObject* sender, Fn&& fn)
{
    platform::Guarded(sender, std::forward<Fn>(fn), &HandleException);
}

// The library's debug lines (category "z5").
void Debug(const std::string& text);

}  // namespace z5
