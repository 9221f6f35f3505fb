/*
 * photo.cpp --
 *
 *	Tk for the commands that write into photos (photo.h).
 */

#include "photo.h"

#include <climits>
#include <mutex>
#include <string>

#include "values.h"

/*
 * Interpreters in other threads may come here at the same time: the lock
 * orders the one hook-up before every use of the table.
 */
bool tkReady(Tcl_Interp *interp, const char *command) {
    static std::mutex lock;
    static bool hooked = false;
    if (Tcl_PkgPresent(interp, "Tk", nullptr, 0) != nullptr) {
        std::lock_guard<std::mutex> guard(lock);
        if (hooked || Tk_InitStubs(interp, "8.6-", 0) != nullptr) {
            hooked = true;
            return true;
        }
    }
    toolError(interp, std::string(command) + " needs Tk: package require Tk first", "TK");
    return false;
}

Tk_PhotoHandle findPhoto(Tcl_Interp *interp, Tcl_Obj *obj) {
    Tk_PhotoHandle photo = Tk_FindPhoto(interp, Tcl_GetString(obj));
    if (photo == nullptr) {
        toolError(interp, std::string("image \"") + Tcl_GetString(obj)
                + "\" doesn't exist or is not a photo image", "PHOTO");
    }
    return photo;
}

bool placementFits(Tcl_Interp *interp, long long x, long long y, long long w, long long h) {
    if (x >= 0 && y >= 0 && w >= 0 && h >= 0 && x <= INT_MAX - w && y <= INT_MAX - h) {
        return true;
    }
    toolError(interp, "the photo would be too large", "SIZE");
    return false;
}
