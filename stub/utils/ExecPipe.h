#pragma once
// Runs a program with its standard input, output and error on pipes and collects what it
// prints, keeping the windows alive meanwhile. The program is started directly with an
// argument vector, never through a shell.
#include <cstdint>
#include <functional>
#include <string>

// Called for each piece of output (and once with the error text when the program cannot
// be started). Setting `cancel` ends the program.
using TPipeOutputProc = std::function<void(int32_t userValue, const std::string& chunk, bool& cancel)>;

// The command (in double quotes when it holds a blank and no quote), then a blank and the
// parameters when there are any.
std::string BuildCommandLine(const std::string& command, const std::string& parameters);

// Runs `command` with `parameters` (split like a command line) at low priority and waits
// for it, collecting its output and errors. The exit code is the program's; 21 when it
// cannot be started (errors then say why), 255 when the callback cancelled it, 128 +
// signal when a signal ended it. True when the exit code is 0.
bool RunPiped(const std::string& command, const std::string& parameters, int showWindow, int& exitCode,
              std::string& output, std::string& errors, int delayAfterEndMs = 0, int32_t userValue = 0,
              const TPipeOutputProc& callback = {});

// Reads at most 30,000 waiting bytes of a pipe into `text` (and the callback). True when
// more bytes were waiting than were read.
bool DrainPipe(int fd, std::string& text, bool& cancel, int32_t userValue, const TPipeOutputProc& callback);
