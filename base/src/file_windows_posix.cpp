/*
 * file_windows_posix.cpp --
 *
 *	Windows of a regular file's bytes mapped read-only into memory, for a
 *	handle over the file's channel: a reader takes the bytes where they
 *	lie in the page cache instead of copying them into a buffer of its
 *	own.  Only channels whose reads pass the file's bytes on unchanged are
 *	mapped, so that the window holds what a read would deliver.
 */

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "base_internal.h"

namespace quorix::base {
namespace {

/* The file descriptor of a channel that can be mapped, or -1. */
int mappableDescriptor(const DataHandle *handle) {
    if (handle->mode != HANDLE_MODE_CHANNEL) return -1;
    auto chan = static_cast<Tcl_Channel>(handle->data);
    ClientData os = nullptr;
    if (!goesPastBuffer(chan, TCL_READABLE)
            || Tcl_GetChannelHandle(chan, TCL_READABLE, &os) != TCL_OK) {
        return -1;
    }
    return static_cast<int>(reinterpret_cast<std::intptr_t>(os));
}

} // namespace

int mapWindow(DataHandle *handle, Tcl_WideInt position, Tcl_WideInt count,
        QuorixWindow *window) {
    *window = QuorixWindow QUORIX_NO_WINDOW;
    int fd = mappableDescriptor(handle);
    struct stat st;
    if (fd < 0 || position < 0 || count < 0 || fstat(fd, &st) != 0
            || !S_ISREG(st.st_mode)) {
        return 0;
    }
    /* the bytes that the file holds now, from the position */
    Tcl_WideInt size = static_cast<Tcl_WideInt>(st.st_size);
    Tcl_WideInt length = position >= size ? 0
            : (count < size - position ? count : size - position);
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) return 0;
    Tcl_WideInt first = position / page * page;
    Tcl_WideInt span = position - first + length;
    if (static_cast<std::uint64_t>(span) > SIZE_MAX) return 0;
    window->length = length;
    window->position = position;
    window->descriptor = fd;
    if (length == 0) {
        window->bytes = reinterpret_cast<const unsigned char *>("");
        return 1;
    }
    void *p = mmap(nullptr, static_cast<std::size_t>(span), PROT_READ, MAP_SHARED,
            fd, static_cast<off_t>(first));
    if (p == MAP_FAILED) {
        window->length = 0;
        return 0;
    }
    (void)madvise(p, static_cast<std::size_t>(span), MADV_SEQUENTIAL);
    window->mapped = p;
    window->mappedLength = static_cast<std::size_t>(span);
    window->bytes = static_cast<const unsigned char *>(p) + (position - first);
    return 1;
}

Tcl_WideInt windowHeld(const QuorixWindow *window) {
    struct stat st;
    if (window->descriptor < 0 || fstat(window->descriptor, &st) != 0) return -1;
    Tcl_WideInt held = static_cast<Tcl_WideInt>(st.st_size) - window->position;
    return held < 0 ? 0 : held < window->length ? held : window->length;
}

void unmapWindow(QuorixWindow *window) {
    if (window->mapped != nullptr) (void)munmap(window->mapped, window->mappedLength);
    *window = QuorixWindow QUORIX_NO_WINDOW;
}

} // namespace quorix::base
