/*
 * descriptor.h --
 *
 *	An open POSIX file descriptor, closed when it goes.
 */

#ifndef QUORIXTOOLS_DESCRIPTOR_H
#define QUORIXTOOLS_DESCRIPTOR_H

#include <unistd.h>

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) (void)::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    /* Closes now; false (with errno) when the close reports an error. */
    bool close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

#endif
