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

// Carries out the output file's steps as direct calls on a POSIX descriptor: open, read, seek and
// size keep their own failures through fail, while writeSome and closeFd leave errno for the
// shared write and close to record.
bool OutputFile::closeFd(int fd) {
    /* A close cut short by a signal has still closed the descriptor. */
    return ::close(fd) == 0 || errno == EINTR;
}

bool OutputFile::open(const char *nativePath) {
    // The umask narrows 0666, so 022 gives a new file 0644; an existing file keeps its mode.
    fd_ = ::open(nativePath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) fail(errno);
    return fd_ >= 0;
}

long long OutputFile::writeSome(const void *data, std::size_t n) {
    for (;;) {
        ssize_t w = ::write(fd_, data, n);
        if (w < 0 && errno == EINTR) continue;
        return w;
    }
}

long long OutputFile::read(void *data, std::size_t n) {
    for (;;) {
        ssize_t r = ::read(fd_, data, n);
        // Retried before fail sees it: a kept error is never cleared and would stop every later
        // write.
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
