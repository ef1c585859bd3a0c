#pragma once
// Helpers shared by the tests: temporary folders, waiting for a condition with a
// deadline while the event loop runs, and the errors reported during a test.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the test's private temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Runs the Qt event loop until pred() holds or the deadline passes; returns pred().
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Waits for pred() without running the event loop, so the code under test reads nothing
// meanwhile; returns pred() at the deadline.
bool WaitWithoutEvents(const std::function<bool()>& pred, std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Errors that reached the program's error reporter during this test.
std::vector<std::string>& ReportedErrors();

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// Where the built tools (tools/<name>) are.
std::string ToolPath(const std::string& name);

}  // namespace testsupport
