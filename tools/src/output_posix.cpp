/*
 * output_posix.cpp --
 *
 *	Protected output files: the steps of putting new contents under a
 *	file's name that must not be cut short by a signal or leave the old
 *	contents half overwritten.
 *
 *	    ::quorix::tools::tempfile PREFIX MODE
 *	        Creates a new, empty file PREFIX-XXXXXX (six random hex
 *	        digits), never through a name that exists, with MODE (as the
 *	        umask allows), registered for removal on a signal in the same
 *	        step: no signal can leave it behind.  Returns its absolute
 *	        name, the one it is registered under.
 *
 *	    ::quorix::tools::tempdir PREFIX
 *	        Creates a new folder PREFIXXXXXXXXXXX (ten random characters)
 *	        that only this user may enter, registered for removal on a
 *	        signal (with the files registered in it) in the same step.
 *
 *	    ::quorix::tools::rewrite FROM TO
 *	        Puts the contents of file FROM (a complete file in TO's
 *	        folder, which may be changed) into the existing file TO in
 *	        place, so that every name of TO (hard links) shows them, with
 *	        the signals held: an interrupt waits until TO is complete.  A
 *	        full disk fails before a byte of TO changes: TO is given
 *	        FROM's blocks where the file system clones (inplace_posix.cpp), the
 *	        room is reserved before a copy where overwrites stay in the
 *	        file's blocks, and elsewhere TO is left alone with the error
 *	        OUTPUT INPLACE.
 *
 *	    ::quorix::tools::replace FROM TO
 *	        Renames file FROM over TO in one step (rename(2)): TO shows its
 *	        old contents or the new ones, never a mix or no file.
 *
 *	Errors are the system's reason ("no space left on device") with the
 *	code POSIX NAME reason, as Tcl's own file errors.
 */

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <tcl.h>

#include "commands.h"
#include "descriptor.h"
#include "inplace.h"
#include "signals.h"
#include "values.h"

namespace {

/* Creation attempts before giving up on names that all exist. */
constexpr int kTempTries = 100;

/* The system's error as Tcl's file commands give it. */
int posixError(Tcl_Interp *interp, int err) {
    Tcl_SetErrno(err);
    const char *reason = Tcl_PosixError(interp);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(reason, -1));
    return TCL_ERROR;
}


Tcl_Obj *utfName(const std::string &native) {
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Tcl_ExternalToUtfDString(nullptr, native.c_str(), static_cast<Tcl_Size>(native.size()), &ds);
    Tcl_Obj *obj = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return obj;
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
        /* Created and registered in one step that no signal splits. */
        SignalHold hold;
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                static_cast<mode_t>(mode));
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return posixError(interp, errno);
        }
        Fd file(fd);
        if (!registerRemoval(name.c_str())) {
            (void)::unlink(name.c_str());
            return toolError(interp, "too many temporary files at once", "SIGNALS", "FULL");
        }
        Tcl_SetObjResult(interp, utfName(name));
        return TCL_OK;
    }
    return posixError(interp, EEXIST);
}

int tempDirCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "prefix");
        return TCL_ERROR;
    }
    /* mkdtemp draws the last six characters; four more of our own. */
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::string name = absoluteNativePath(objv[1]);
    for (int i = 0; i < 4; i++) name += kChars[random() % (sizeof kChars - 1)];
    name += "XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    SignalHold hold;
    if (::mkdtemp(buffer.data()) == nullptr) return posixError(interp, errno);
    if (!registerRemoval(buffer.data())) {
        (void)::rmdir(buffer.data());
        return toolError(interp, "too many temporary files at once", "SIGNALS", "FULL");
    }
    Tcl_SetObjResult(interp, utfName(buffer.data()));
    return TCL_OK;
}

int rewriteCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "from to");
        return TCL_ERROR;
    }
    SignalHold hold;
    const InPlaceResult done = rewriteInPlace(nativePath(objv[1]), nativePath(objv[2]));
    if (done.refused()) {
        return toolError(interp, "this file system (" + done.unsafeFileSystem
                + ") can neither give a file another's blocks nor reserve room for"
                " rewriting it in place", "OUTPUT", "INPLACE");
    }
    if (done.err != 0) return posixError(interp, done.err);
    return TCL_OK;
}

int replaceCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "from to");
        return TCL_ERROR;
    }
    if (::rename(nativePath(objv[1]).c_str(), nativePath(objv[2]).c_str()) != 0) {
        return posixError(interp, errno);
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
