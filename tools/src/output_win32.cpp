/*
 * output_win32.cpp --
 *
 *	The system calls under the protected output commands on Windows
 *	(output.cpp says what each promises), over the UTF-16 names of the
 *	Windows calls:
 *
 *	    a new file     CREATE_NEW: never through a name that exists;
 *	                   Windows has no mode bits, so MODE is only checked
 *	    a new folder   CreateDirectoryW, in the user's own place
 *	    rewrite        TO's contents replaced in place (every name of TO
 *	                   shows them): the room is reserved first (NTFS
 *	                   overwrites a file's own clusters), then the bytes
 *	                   copied, with the interrupts held
 *	    replace        MoveFileExW with MOVEFILE_REPLACE_EXISTING and
 *	                   MOVEFILE_WRITE_THROUGH: TO shows the old contents
 *	                   or the new ones
 *
 *	A file that another program holds open (a sharing violation) gives
 *	one error, code QUORIX TOOLS OUTPUT BUSY, and stays as it was.  Other
 *	errors are the system's reason with the code POSIX NAME reason, as
 *	Tcl's own file errors.
 */

#include <windows.h>

#include <string>
#include <vector>

#include <tcl.h>

#include "output_system.h"
#include "signals.h"
#include "values.h"
#include "widepath.h"
#include "winerrno.h"

namespace {

/* The copy moves this much at a time. */
constexpr DWORD kCopyChunk = 1u << 20;

/* An open file handle, closed when it goes. */
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (valid()) CloseHandle(h_);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const { return h_; }
    /* Closes now; false when the close reports an error. */
    bool close() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return CloseHandle(h) != 0;
    }

private:
    HANDLE h_;
};

int systemError(Tcl_Interp *interp, DWORD code) {
    Tcl_SetErrno(errnoOf(code));
    const char *reason = Tcl_PosixError(interp);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(reason, -1));
    return TCL_ERROR;
}

int busyError(Tcl_Interp *interp) {
    return toolError(interp, "another program has the file open; nothing was written"
            " (close it there, then write again)", "OUTPUT", "BUSY");
}

bool sharingFailure(DWORD code) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION
            || code == ERROR_USER_MAPPED_FILE;
}

/* Whether another program holds the file open so that it can be neither
   renamed over nor removed. */
bool heldOpen(const std::wstring &name) {
    HANDLE h = CreateFileW(name.c_str(), DELETE,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    return sharingFailure(GetLastError());
}

int fileError(Tcl_Interp *interp, const std::wstring &name) {
    DWORD code = GetLastError();
    if (sharingFailure(code) || (code == ERROR_ACCESS_DENIED && heldOpen(name))) {
        return busyError(interp);
    }
    return systemError(interp, code);
}

bool setEnd(HANDLE file, LONGLONG size) {
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = size;
    return SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != 0;
}

bool unsupported(DWORD code) {
    return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED
            || code == ERROR_CALL_NOT_IMPLEMENTED || code == ERROR_INVALID_FUNCTION;
}

/* Reserves the clusters of newSize bytes for the file: as its allocation,
   its size unchanged; where the file system takes no allocation (some
   redirectors), by growing the file to newSize, given back on failure.
   False with the error in GetLastError, the file as it was. */
bool reserve(HANDLE file, LARGE_INTEGER newSize, LARGE_INTEGER oldSize) {
    FILE_ALLOCATION_INFO room;
    room.AllocationSize = newSize;
    if (SetFileInformationByHandle(file, FileAllocationInfo, &room, sizeof room)) return true;
    DWORD code = GetLastError();
    if (!unsupported(code)) return false;
    if (setEnd(file, newSize.QuadPart)) return true;
    code = GetLastError();
    (void)setEnd(file, oldSize.QuadPart);
    SetLastError(code);
    return false;
}

/* Copies all of from into to from the start, then cuts to where the copy
   ended; false with the error in GetLastError. */
bool copyInto(HANDLE from, HANDLE to, LONGLONG size) {
    std::vector<char> buffer(kCopyChunk);
    LARGE_INTEGER start;
    start.QuadPart = 0;
    if (!SetFilePointerEx(from, start, nullptr, FILE_BEGIN)
            || !SetFilePointerEx(to, start, nullptr, FILE_BEGIN)) {
        return false;
    }
    LONGLONG done = 0;
    while (done < size) {
        DWORD got = 0;
        if (!ReadFile(from, buffer.data(), kCopyChunk, &got, nullptr)) return false;
        if (got == 0) { /* the source shrank under us */
            SetLastError(ERROR_HANDLE_EOF);
            return false;
        }
        DWORD put = 0;
        for (DWORD at = 0; at < got; at += put) {
            if (!WriteFile(to, buffer.data() + at, got - at, &put, nullptr)) return false;
            if (put == 0) {
                SetLastError(ERROR_DISK_FULL);
                return false;
            }
        }
        done += got;
    }
    return setEnd(to, size);
}

} // namespace

/* Names differing only in case are one name on Windows. */
const char kFolderNameChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
const std::size_t kFolderNameCharCount = sizeof kFolderNameChars - 1;

Created createNewFile(Tcl_Interp *interp, const std::string &name, int) {
    const std::wstring wide = widePath(name.c_str());
    Handle file(CreateFileW(wide.c_str(), GENERIC_WRITE,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.valid()) return Created::Made;
    DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return Created::Exists;
    systemError(interp, code);
    return Created::Failed;
}

Created createNewFolder(Tcl_Interp *interp, const std::string &name) {
    if (CreateDirectoryW(widePath(name.c_str()).c_str(), nullptr)) return Created::Made;
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return Created::Exists;
    systemError(interp, code);
    return Created::Failed;
}

void removeNewFile(const std::string &name) {
    (void)DeleteFileW(widePath(name.c_str()).c_str());
}

void removeNewFolder(const std::string &name) {
    (void)RemoveDirectoryW(widePath(name.c_str()).c_str());
}

Tcl_Obj *tclName(const std::string &native) {
    return Tcl_NewStringObj(native.c_str(), -1);
}

int existsError(Tcl_Interp *interp) {
    return systemError(interp, ERROR_FILE_EXISTS);
}

int rewriteFile(Tcl_Interp *interp, const std::string &fromNative, const std::string &toNative) {
    const std::wstring fromName = widePath(fromNative.c_str());
    const std::wstring toName = widePath(toNative.c_str());
    Handle from(CreateFileW(fromName.c_str(), GENERIC_READ,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!from.valid()) return fileError(interp, fromName);
    Handle to(CreateFileW(toName.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!to.valid()) return fileError(interp, toName);
    if (GetFileType(to.get()) != FILE_TYPE_DISK) return systemError(interp, ERROR_INVALID_PARAMETER);
    LARGE_INTEGER newSize, oldSize;
    if (!GetFileSizeEx(from.get(), &newSize) || !GetFileSizeEx(to.get(), &oldSize)) {
        return systemError(interp, GetLastError());
    }
    SignalHold hold;
    /* The clusters for the whole new size first, the file's size as it
       was: a full disk fails before a byte of TO changes. */
    if (newSize.QuadPart > oldSize.QuadPart && !reserve(to.get(), newSize, oldSize)) {
        return systemError(interp, GetLastError());
    }
    if (!copyInto(from.get(), to.get(), newSize.QuadPart)) return systemError(interp, GetLastError());
    if (!to.close()) return systemError(interp, GetLastError());
    return TCL_OK;
}

int replaceFile(Tcl_Interp *interp, const std::string &fromNative, const std::string &toNative) {
    const std::wstring fromName = widePath(fromNative.c_str());
    const std::wstring toName = widePath(toNative.c_str());
    if (!MoveFileExW(fromName.c_str(), toName.c_str(),
                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return fileError(interp, toName);
    }
    return TCL_OK;
}
