/*
 * outfile_win32.cpp --
 *
 *	The encoders' output file on Windows: a C runtime descriptor over a
 *	handle of the UTF-16 name (so that any name, and a long one, opens),
 *	in binary mode and not inherited by child processes.
 */

#include "outfile.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "widepath.h"
#include "winerrno.h"

namespace {

/* The C runtime moves at most this much in one call. */
constexpr std::size_t kMaxCall = 1u << 30;

} // namespace

bool OutputFile::closeFd(int fd) {
    return ::_close(fd) == 0;
}

bool OutputFile::open(const char *nativePath) {
    std::wstring name = widePath(nativePath);
    if (name.empty()) {
        fail(ENOENT);
        return false;
    }
    /* Shared for deletion too: an interrupt removes a temporary output
       while it is being written, as unlink(2) does on Linux. */
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        fail(errnoOf(GetLastError()));
        return false;
    }
    fd_ = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd_ < 0) {
        fail(errno);
        CloseHandle(h);
        return false;
    }
    return true;
}

long long OutputFile::writeSome(const void *data, std::size_t n) {
    unsigned chunk = static_cast<unsigned>(n < kMaxCall ? n : kMaxCall);
    return ::_write(fd_, data, chunk);
}

long long OutputFile::read(void *data, std::size_t n) {
    unsigned chunk = static_cast<unsigned>(n < kMaxCall ? n : kMaxCall);
    int r = ::_read(fd_, data, chunk);
    if (r < 0) fail(errno);
    return r;
}

long long OutputFile::seek(long long offset, int whence) {
    long long r = ::_lseeki64(fd_, offset, whence);
    if (r < 0) fail(errno);
    return r;
}

long long OutputFile::size() {
    long long r = ::_filelengthi64(fd_);
    if (r < 0) fail(errno);
    return r;
}
