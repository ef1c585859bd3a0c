/*
 * Keeps one error number per thread; SaveLastError copies errno into it and SetLastError sets it
 * directly.
 */
#include "LastError.h"

#include <cerrno>

namespace platform {

namespace {
thread_local int t_lastError = 0;
}

void SetLastError(int error) { t_lastError = error; }

int SaveLastError()
{
    t_lastError = errno;
    return t_lastError;
}

int GetLastError() { return t_lastError; }

}  // namespace platform
