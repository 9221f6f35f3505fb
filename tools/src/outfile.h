/*
 * outfile.h --
 *
 *	The file an encoder writes: opened (created or truncated) for reading
 *	and writing, written whole or not at all, the first failure kept with
 *	its errno so that it can be reported, and a close that is checked.
 */

#ifndef QUORIXTOOLS_OUTFILE_H
#define QUORIXTOOLS_OUTFILE_H

#include <cstddef>
#include <cstdint>
#include <string>

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile();

    /* Opens nativePath; false with the errno kept. */
    bool open(const char *nativePath);
    /* Writes all n bytes at the current position; false on any failure. */
    bool write(const void *data, std::size_t n);
    /* Reads up to n bytes; -1 on failure. */
    long long read(void *data, std::size_t n);
    /* lseek; -1 on failure. */
    long long seek(long long offset, int whence);
    long long size();
    /* Closes; false when the close (or an earlier step) failed. */
    bool close();

    bool failed() const { return err_ != 0; }
    int error() const { return err_; }
    /* Keeps a failure that is not a system call's (errno EIO if none). */
    void fail(int err) {
        if (err_ == 0) err_ = err != 0 ? err : 5;
    }

private:
    /* Writes some of the n bytes (n > 0) in one system call, retried
       when a signal cuts it short; the count written, or -1 with errno. */
    long long writeSome(const void *data, std::size_t n);
    /* Closes descriptor fd; false with errno when the close failed. */
    static bool closeFd(int fd);

    int fd_ = -1;
    int err_ = 0;
};

#endif
