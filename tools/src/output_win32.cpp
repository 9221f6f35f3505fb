/*
 * output_win32.cpp --
 *
 *	Protected output files on Windows: the same commands as on Linux
 *	(output_posix.cpp says what each promises), over the UTF-16 names of
 *	the Windows calls.
 *
 *	    tempfile PREFIX MODE   a new file (CREATE_NEW: never through a
 *	                           name that exists); Windows has no mode
 *	                           bits, so MODE is only checked
 *	    tempdir PREFIX         a new folder in the user's own place
 *	    rewrite FROM TO        TO's contents replaced in place (every
 *	                           name of TO shows them): the room is
 *	                           reserved first (NTFS overwrites a file's
 *	                           own clusters), then the bytes copied, with
 *	                           the interrupts held
 *	    replace FROM TO        MoveFileExW with MOVEFILE_REPLACE_EXISTING
 *	                           and MOVEFILE_WRITE_THROUGH: TO shows the
 *	                           old contents or the new ones
 *
 *	A file that another program holds open (a sharing violation) gives
 *	one error, code QUORIX TOOLS OUTPUT BUSY, and stays as it was.  Other
 *	errors are the system's reason with the code POSIX NAME reason, as
 *	Tcl's own file errors.
 */

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <tcl.h>

#include "commands.h"
#include "signals.h"
#include "values.h"
#include "widepath.h"
#include "winerrno.h"

namespace {

/* Creation attempts before giving up on names that all exist. */
constexpr int kTempTries = 100;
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

int tempFileCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "prefix mode");
        return TCL_ERROR;
    }
    int mode = 0;
    if (Tcl_GetIntFromObj(interp, objv[2], &mode) != TCL_OK) return TCL_ERROR;
    if (mode < 0 || mode > 07777) {
        return toolError(interp, std::string("not a file mode: \"")
                + Tcl_GetString(objv[2]) + "\"", "OUTPUT", "MODE");
    }
    const std::string prefix = absoluteNativePath(objv[1]);
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < kTempTries; attempt++) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "-%06x",
                static_cast<unsigned>(random() & 0xffffffu));
        const std::string name = prefix + suffix;
        const std::wstring wide = widePath(name.c_str());
        /* Created and registered in one step that no interrupt splits. */
        SignalHold hold;
        Handle file(CreateFileW(wide.c_str(), GENERIC_WRITE,
                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) {
            DWORD code = GetLastError();
            if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
            return systemError(interp, code);
        }
        if (!registerRemoval(name.c_str())) {
            file.close();
            (void)DeleteFileW(wide.c_str());
            return toolError(interp, "too many temporary files at once", "SIGNALS", "FULL");
        }
        Tcl_SetObjResult(interp, Tcl_NewStringObj(name.c_str(), -1));
        return TCL_OK;
    }
    return systemError(interp, ERROR_FILE_EXISTS);
}

int tempDirCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "prefix");
        return TCL_ERROR;
    }
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    const std::string prefix = absoluteNativePath(objv[1]);
    for (int attempt = 0; attempt < kTempTries; attempt++) {
        std::string name = prefix;
        for (int i = 0; i < 10; i++) name += kChars[random() % (sizeof kChars - 1)];
        const std::wstring wide = widePath(name.c_str());
        SignalHold hold;
        if (!CreateDirectoryW(wide.c_str(), nullptr)) {
            DWORD code = GetLastError();
            if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) continue;
            return systemError(interp, code);
        }
        if (!registerRemoval(name.c_str())) {
            (void)RemoveDirectoryW(wide.c_str());
            return toolError(interp, "too many temporary files at once", "SIGNALS", "FULL");
        }
        Tcl_SetObjResult(interp, Tcl_NewStringObj(name.c_str(), -1));
        return TCL_OK;
    }
    return systemError(interp, ERROR_ALREADY_EXISTS);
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

int rewriteCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "from to");
        return TCL_ERROR;
    }
    const std::wstring fromName = widePath(nativePath(objv[1]).c_str());
    const std::wstring toName = widePath(nativePath(objv[2]).c_str());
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

int replaceCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "from to");
        return TCL_ERROR;
    }
    const std::wstring fromName = widePath(nativePath(objv[1]).c_str());
    const std::wstring toName = widePath(nativePath(objv[2]).c_str());
    if (!MoveFileExW(fromName.c_str(), toName.c_str(),
                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return fileError(interp, toName);
    }
    return TCL_OK;
}

} // namespace

void createOutputCommands(Tcl_Interp *interp) {
    createToolCommand<tempFileCmd>(interp, "::quorix::tools::tempfile");
    createToolCommand<tempDirCmd>(interp, "::quorix::tools::tempdir");
    createToolCommand<rewriteCmd>(interp, "::quorix::tools::rewrite");
    createToolCommand<replaceCmd>(interp, "::quorix::tools::replace");
}
