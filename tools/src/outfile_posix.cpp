/*
 * outfile_posix.cpp --
 *
 *	The encoders' output file over a POSIX descriptor.
 */

#include "outfile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::open(const char *nativePath) {
    fd_ = ::open(nativePath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) fail(errno);
    return fd_ >= 0;
}

bool OutputFile::write(const void *data, std::size_t n) {
    const char *p = static_cast<const char *>(data);
    while (n > 0 && err_ == 0) {
        ssize_t w = ::write(fd_, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            fail(w < 0 ? errno : ENOSPC);
            break;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return err_ == 0;
}

long long OutputFile::read(void *data, std::size_t n) {
    for (;;) {
        ssize_t r = ::read(fd_, data, n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) fail(errno);
        return r;
    }
}

long long OutputFile::seek(long long offset, int whence) {
    off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (r < 0) fail(errno);
    return r;
}

long long OutputFile::size() {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        fail(errno);
        return -1;
    }
    return st.st_size;
}

bool OutputFile::close() {
    if (fd_ >= 0) {
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) fail(errno);
    }
    return err_ == 0;
}
