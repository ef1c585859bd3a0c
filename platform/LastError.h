#pragma once
// The calling thread's last system error, as the stand-in for a per-thread "last error":
// our wrappers store errno here right after a call fails, so logging in between cannot
// clobber it before the caller asks for the error's text.
namespace platform {

void SetLastError(int error);
// Stores the current errno; returns it.
int SaveLastError();
int GetLastError();

}  // namespace platform
