#pragma once
// The stub's debug output. Text written to it goes, piece by piece (one piece per write
// call, cut every 128 bytes), to a debug viewer: a window of class ".KDebug." that receives
// the message ".K_DebugMsg." with wParam 1 and the piece as the message's data. Without a
// viewer the text is dropped. A viewer that does not answer within a short time is skipped
// for a while, so it never holds the stub up.
#include <exception>
#include <string>

namespace KDebug {

// 0 = viewer only, 1 = file only, 2 = file and viewer; any other value sends nothing.
constexpr int kDebugSinkMode = 0;
constexpr const char* kViewerClass = ".KDebug.";
constexpr const char* kDebugMessageName = ".K_DebugMsg.";
constexpr size_t kPieceSize = 128;

// Registers the debug message and binds std::cout to the sink. Called first in main.
void InitDebugSink();
uint32_t DebugMessageId();

// One write call each (a line with its line end for DebugWriteLn). Thread-safe; text
// written from inside the sink (a viewer in this very process writing debug text) is dropped.
void DebugWrite(const std::string& text);
void DebugWriteLn(const std::string& text);

// Hands one piece to the destinations of kDebugSinkMode.
void DebugOut(const std::string& piece);
// Appends to the file (created 0600, never through a symbolic link); true when all of it was written.
bool AppendDebugFile(const std::string& fileName, const std::string& text);
// ${XDG_STATE_HOME:-$HOME/.local/state}/dovrane/_kdebug.txt
std::string GetDebugFileName();

// " --- <location>[ --- <detail>] --- <message>"
void ReportException(const std::exception& e, const std::string& location, const std::string& detail);
void ReportException(const std::string& message, const std::string& location, const std::string& detail);
std::string ExceptionLine(const std::string& message, const std::string& location, const std::string& detail);
// "[a]  [b]  [c]  [d]"
void WriteDebugFields(const std::string& a, const std::string& b, const std::string& c, const std::string& d);

}  // namespace KDebug
