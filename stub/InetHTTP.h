#pragma once
// The stub's HTTP: the connection check, the process-wide download abort flag, the size and
// date queries, and the chunked download into a file or a text with progress. Everything runs
// on the stub's one thread; between chunks (and while waiting for the network) the download
// pumps messages, and a close handled then sets the abort flag, which ends it after the chunk.
//
// A download reports its result through its error text only: empty is success. In file mode
// the data goes to the part file "<target>.<n>" (n = announced size + announced DOS date, as an
// unsigned 32-bit sum), which takes the target name only when its size equals the announced
// one; the caller then finds the target. In data mode (empty target) the bytes are in `data`.
//
// Bounds: a text download stops at kDataLimit with an error; a file download stops reading once
// it has more than the announced size (the target then does not appear); a failed write ends it
// with an error. Time-outs: kDownloadTimeoutMs to connect and without data for downloads,
// kQueryTimeoutMs for the ping and the size query.
#include "stub/HttpRequest.h"
#include "stub/KProgBar.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace InetHTTP {

// The library the HTTP layer stands on, as named in "Unable to initialize" errors.
constexpr const char* kInternetLibraryName = "libcurl";
constexpr int64_t kDownloadTimeoutMs = 180000;
constexpr int64_t kQueryTimeoutMs = 60000;
constexpr uint32_t kMaxChunk = 8192;
constexpr size_t kDataLimit = size_t(4) << 20;
constexpr const char* kNoConnectionText = "No network connection";

// Initialises libcurl once for the process; false when it cannot be (every request then fails
// as without the library). FreeWinInet undoes it when the stub's message loop has ended.
bool LoadInternetLibrary();
void FreeWinInet();
// Tests make the library unavailable.
void SetInternetLibraryAvailable(bool available);

bool CheckInternetConnection(std::string& errorText);
bool IsInternetConnected();

void SetDownloadAbort(bool abort);
bool GetDownloadAbort();

// The error text of the last request that failed in this process (empty when none failed).
void GetLastResponseInfo(std::string& text);

// The settings a request is opened with: agent text and time-outs.
stub::HttpSettings InternetOpen(const std::string& agent);
void SetInternetTimeouts(stub::HttpSettings& internet, int64_t milliseconds);
// Tests shorten every time-out to this (0 = the built-in ones).
void SetTimeoutOverride(int64_t milliseconds);

// Opens the address as it stands and drops the request once the headers are in.
void HTTP_PingURL(const std::string& url);
// "http://" is put in front of an address with no "http://" in it unless it begins with
// "https://"; asks for a fresh copy. Null when it cannot be opened.
std::unique_ptr<stub::HttpRequest> HTTP_OpenGet(const stub::HttpSettings& internet, const std::string& url);
// -1 when the header is missing; a length beyond 32 bits also gives -1.
int32_t HTTP_GetContentLength(const stub::HttpRequest& request);
// Last-Modified as a DOS date-time of its UTC fields; 0 when missing or outside 1980..2107.
int32_t HTTP_GetLastModified(const stub::HttpRequest& request);
// Content-Length of the address as it stands (no scheme is added); -1 when it cannot be had.
int64_t HTTP_GetFileSize(const std::string& url);

// `maxBytes` (when 0 or more) bounds a file download whatever the server announces: once
// more would arrive, the download stops, its part file is deleted and the error text says so.
void HTTP_DownloadFile_Incremental(QWidget* window, const std::string& url, const std::string& target,
                                   std::string& data, TProgBar* progress, std::string& errorText,
                                   int64_t maxBytes = -1);
void HTTP_DownloadFile(QWidget* window, const std::string& url, const std::string& target, std::string& data,
                       TProgBar* progress, std::string& errorText, int64_t maxBytes = -1);

// The address's last part, as the download's caption and error texts name it.
std::string UrlFileTitle(const std::string& url);
// The part file name for an announced size and date.
std::string PartFileName(const std::string& target, uint32_t size, uint32_t dosDate);
// Deletes the target and its part files ("<target>.<digits>") and nothing else.
void DeletePartFiles(const std::string& target);

}  // namespace InetHTTP
