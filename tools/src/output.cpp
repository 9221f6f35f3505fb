/*
 * output.cpp --
 *
 *	Protected output files: the steps of putting new contents under a
 *	file's name that must not be cut short by a signal or leave the old
 *	contents half overwritten.
 *
 *	    ::quorix::tools::tempfile PREFIX MODE
 *	        Creates a new, empty file PREFIX-XXXXXX (six random hex
 *	        digits), never through a name that exists, with MODE (as the
 *	        umask allows; Windows has no mode bits, so there MODE is only
 *	        checked), registered for removal on a signal in the same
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
 *	        full disk fails before a byte of TO changes (output_posix.cpp
 *	        and output_win32.cpp say how on each system).
 *
 *	    ::quorix::tools::replace FROM TO
 *	        Renames file FROM over TO in one step: TO shows its old
 *	        contents or the new ones, never a mix or no file.
 *
 *	Errors are the system's reason ("no space left on device") with the
 *	code POSIX NAME reason, as Tcl's own file errors.
 */

#include <cstdio>
#include <random>
#include <string>

#include <tcl.h>

#include "commands.h"
#include "output_system.h"
#include "signals.h"
#include "values.h"

namespace {

/* Creation attempts before giving up on names that all exist. */
constexpr int kTempTries = 100;
/* Random characters in a new folder's name. */
constexpr int kFolderNameLength = 10;

int registerFailure(Tcl_Interp *interp) {
    return toolError(interp, "too many temporary files at once", "SIGNALS", "FULL");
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
        const Created made = createNewFile(interp, name, mode);
        if (made == Created::Exists) continue;
        if (made == Created::Failed) return TCL_ERROR;
        if (!registerRemoval(name.c_str())) {
            removeNewFile(name);
            return registerFailure(interp);
        }
        Tcl_SetObjResult(interp, tclName(name));
        return TCL_OK;
    }
    return existsError(interp);
}

int tempDirCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "prefix");
        return TCL_ERROR;
    }
    std::random_device seed;
    std::mt19937 random(seed());
    const std::string prefix = absoluteNativePath(objv[1]);
    for (int attempt = 0; attempt < kTempTries; attempt++) {
        std::string name = prefix;
        for (int i = 0; i < kFolderNameLength; i++) {
            name += kFolderNameChars[random() % kFolderNameCharCount];
        }
        SignalHold hold;
        const Created made = createNewFolder(interp, name);
        if (made == Created::Exists) continue;
        if (made == Created::Failed) return TCL_ERROR;
        if (!registerRemoval(name.c_str())) {
            removeNewFolder(name);
            return registerFailure(interp);
        }
        Tcl_SetObjResult(interp, tclName(name));
        return TCL_OK;
    }
    return existsError(interp);
}

int rewriteCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "from to");
        return TCL_ERROR;
    }
    return rewriteFile(interp, nativePath(objv[1]), nativePath(objv[2]));
}

int replaceCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "from to");
        return TCL_ERROR;
    }
    return replaceFile(interp, nativePath(objv[1]), nativePath(objv[2]));
}

} // namespace

void createOutputCommands(Tcl_Interp *interp) {
    createToolCommand<tempFileCmd>(interp, "::quorix::tools::tempfile");
    createToolCommand<tempDirCmd>(interp, "::quorix::tools::tempdir");
    createToolCommand<rewriteCmd>(interp, "::quorix::tools::rewrite");
    createToolCommand<replaceCmd>(interp, "::quorix::tools::replace");
}
