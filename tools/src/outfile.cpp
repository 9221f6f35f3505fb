/*
 * outfile.cpp --
 *
 *	The encoders' output file, the parts that are the same on every
 *	system; outfile_posix.cpp and outfile_win32.cpp hold its system calls.
 */

#include "outfile.h"

#include <cerrno>

OutputFile::~OutputFile() {
    if (fd_ >= 0) (void)closeFd(fd_);
}

bool OutputFile::write(const void *data, std::size_t n) {
    const char *p = static_cast<const char *>(data);
    while (n > 0 && err_ == 0) {
        long long w = writeSome(p, n);
        if (w <= 0) {
            /* A write that moves nothing makes no progress: the disk is full. */
            fail(w < 0 ? errno : ENOSPC);
            break;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return err_ == 0;
}

bool OutputFile::close() {
    if (fd_ >= 0) {
        int fd = fd_;
        fd_ = -1;
        if (!closeFd(fd)) fail(errno);
    }
    return err_ == 0;
}
