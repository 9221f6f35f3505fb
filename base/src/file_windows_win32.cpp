/*
 * file_windows_win32.cpp --
 *
 *	Windows of a regular file's bytes mapped read-only into memory, for a
 *	handle over the file's channel (the Windows build): a file mapping
 *	object over the channel's file handle and a view of it, so that a
 *	reader takes the bytes where they lie in the system cache instead of
 *	copying them.  Only channels whose reads pass the file's bytes on
 *	unchanged are mapped, so that the window holds what a read would
 *	deliver.  The window keeps the file's handle (Windows handles fit in
 *	32 bits) to tell later how many of its bytes the file still holds.
 */

#include <windows.h>

#include <cstdint>

#include "base_internal.h"

namespace quorix::base {
namespace {

/* The file handle of a channel over a file on disk, or nullptr. */
HANDLE mappableFile(const DataHandle *handle) {
    if (handle->mode != HANDLE_MODE_CHANNEL) return nullptr;
    auto chan = static_cast<Tcl_Channel>(handle->data);
    ClientData os = nullptr;
    if (!goesPastBuffer(chan, TCL_READABLE)
            || Tcl_GetChannelHandle(chan, TCL_READABLE, &os) != TCL_OK || os == nullptr) {
        return nullptr;
    }
    HANDLE file = static_cast<HANDLE>(os);
    return GetFileType(file) == FILE_TYPE_DISK ? file : nullptr;
}

HANDLE windowFile(const QuorixWindow *window) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(window->descriptor));
}

/* The file's size now; -1 when it cannot be had. */
Tcl_WideInt fileSize(HANDLE file) {
    LARGE_INTEGER size;
    return GetFileSizeEx(file, &size) ? static_cast<Tcl_WideInt>(size.QuadPart) : -1;
}

} // namespace

int mapWindow(DataHandle *handle, Tcl_WideInt position, Tcl_WideInt count,
        QuorixWindow *window) {
    *window = QuorixWindow QUORIX_NO_WINDOW;
    HANDLE file = mappableFile(handle);
    Tcl_WideInt size = file != nullptr ? fileSize(file) : -1;
    std::intptr_t value = reinterpret_cast<std::intptr_t>(file);
    if (size < 0 || position < 0 || count < 0 || value != static_cast<int>(value)) return 0;
    /* the bytes that the file holds now, from the position */
    Tcl_WideInt length = position >= size ? 0
            : (count < size - position ? count : size - position);
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    /* views begin on the allocation granularity (64 KiB), not a page */
    Tcl_WideInt grain = static_cast<Tcl_WideInt>(info.dwAllocationGranularity);
    Tcl_WideInt first = position / grain * grain;
    Tcl_WideInt span = position - first + length;
    if (static_cast<std::uint64_t>(span) > SIZE_MAX) return 0;
    window->length = length;
    window->position = position;
    window->descriptor = static_cast<int>(value);
    if (length == 0) {
        window->bytes = reinterpret_cast<const unsigned char *>("");
        return 1;
    }
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
        *window = QuorixWindow QUORIX_NO_WINDOW;
        return 0;
    }
    auto offset = static_cast<std::uint64_t>(first);
    void *p = MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(offset >> 32),
            static_cast<DWORD>(offset & 0xffffffffu), static_cast<SIZE_T>(span));
    /* the view keeps the mapping object alive */
    CloseHandle(mapping);
    if (p == nullptr) {
        *window = QuorixWindow QUORIX_NO_WINDOW;
        return 0;
    }
    window->mapped = p;
    window->mappedLength = static_cast<std::size_t>(span);
    window->bytes = static_cast<const unsigned char *>(p) + (position - first);
    return 1;
}

Tcl_WideInt windowHeld(const QuorixWindow *window) {
    if (window->descriptor == -1) return -1;
    Tcl_WideInt size = fileSize(windowFile(window));
    if (size < 0) return -1;
    Tcl_WideInt held = size - window->position;
    return held < 0 ? 0 : held < window->length ? held : window->length;
}

void unmapWindow(QuorixWindow *window) {
    if (window->mapped != nullptr) (void)UnmapViewOfFile(window->mapped);
    *window = QuorixWindow QUORIX_NO_WINDOW;
}

} // namespace quorix::base
