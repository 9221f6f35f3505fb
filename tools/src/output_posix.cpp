/*
 * output_posix.cpp --
 *
 *	The system calls under the protected output commands (output.cpp
 *	says what each promises) on Linux and other POSIX systems: open(2)
 *	with O_EXCL for a new file, mkdir(2) for a new folder, rename(2) to
 *	replace a file in one step.  A full disk fails a rewrite before a byte
 *	of TO changes: TO is given FROM's blocks where the file system clones
 *	(inplace_posix.cpp), the room is reserved before a copy where
 *	overwrites stay in the file's blocks, and elsewhere TO is left alone
 *	with the error OUTPUT INPLACE.
 */

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <tcl.h>

#include "inplace.h"
#include "output_system.h"
#include "signals.h"
#include "values.h"

namespace {

/* The system's error as Tcl's file commands give it. */
int posixError(Tcl_Interp *interp, int err) {
    Tcl_SetErrno(err);
    const char *reason = Tcl_PosixError(interp);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(reason, -1));
    return TCL_ERROR;
}

} // namespace

const char kFolderNameChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const std::size_t kFolderNameCharCount = sizeof kFolderNameChars - 1;

Created createNewFile(Tcl_Interp *interp, const std::string &name, int mode) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
            static_cast<mode_t>(mode));
    if (fd < 0) {
        if (errno == EEXIST) return Created::Exists;
        posixError(interp, errno);
        return Created::Failed;
    }
    (void)::close(fd);
    return Created::Made;
}

Created createNewFolder(Tcl_Interp *interp, const std::string &name) {
    if (::mkdir(name.c_str(), 0700) == 0) return Created::Made;
    if (errno == EEXIST) return Created::Exists;
    posixError(interp, errno);
    return Created::Failed;
}

void removeNewFile(const std::string &name) {
    (void)::unlink(name.c_str());
}

void removeNewFolder(const std::string &name) {
    (void)::rmdir(name.c_str());
}

Tcl_Obj *tclName(const std::string &native) {
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Tcl_ExternalToUtfDString(nullptr, native.c_str(), static_cast<Tcl_Size>(native.size()), &ds);
    Tcl_Obj *obj = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return obj;
}

int existsError(Tcl_Interp *interp) {
    return posixError(interp, EEXIST);
}

int rewriteFile(Tcl_Interp *interp, const std::string &from, const std::string &to) {
    SignalHold hold;
    const InPlaceResult done = rewriteInPlace(from, to);
    if (done.refused()) {
        return toolError(interp, "this file system (" + done.unsafeFileSystem
                + ") can neither give a file another's blocks nor reserve room for"
                " rewriting it in place", "OUTPUT", "INPLACE");
    }
    if (done.err != 0) return posixError(interp, done.err);
    return TCL_OK;
}

int replaceFile(Tcl_Interp *interp, const std::string &from, const std::string &to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return posixError(interp, errno);
    return TCL_OK;
}
