/*
 * optionwords.cpp --
 *
 *	The "-name value" words of the tools' commands (optionwords.h).
 */

#include "optionwords.h"

#include <climits>
#include <string>

#include "values.h"

namespace {

int noValue(Tcl_Interp *interp, Tcl_Obj *option) {
    return toolError(interp, std::string("no value for option \"")
            + Tcl_GetString(option) + "\"", "USAGE");
}

} // namespace

int optionAt(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int i,
        const char *const *names, int flags, int *index) {
    // Tcl_GetIndexFromObj leaves its own message and error code in interp; the message stays and
    // only the code is replaced, so an unknown name and a missing value carry the same code.
    if (Tcl_GetIndexFromObj(interp, objv[i], names, "option", flags, index) != TCL_OK) {
        Tcl_SetErrorCode(interp, "QUORIX", "TOOLS", "USAGE", (char *)nullptr);
        return TCL_ERROR;
    }
    // After TCL_OK a caller may read objv[i + 1]. With objc 5, a name at i = 4 fails here.
    return i + 1 < objc ? TCL_OK : noValue(interp, objv[i]);
}

int optionValues(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first,
        const char *const *names, int flags, std::vector<Tcl_Obj *> *values) {
    std::size_t count = 0;
    while (names[count] != nullptr) count++;
    // A null entry means the option was not given. The others point into objv, with no reference
    // taken, so they must not outlive it.
    values->assign(count, nullptr);
    for (int i = first; i < objc; i += 2) {
        int index = 0;
        if (optionAt(interp, objc, objv, i, names, flags, &index) != TCL_OK) return TCL_ERROR;
        (*values)[static_cast<std::size_t>(index)] = objv[i + 1];
    }
    return TCL_OK;
}

int targetAndPairs(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
        const char *usage) {
    // Two command words, the target and whole pairs make objc odd: 7 holds two pairs, while 6 ends
    // in a name without its value.
    if (objc >= 3 && objc % 2 == 1) return TCL_OK;
    if (objc >= 3) return noValue(interp, objv[objc - 1]);
    Tcl_WrongNumArgs(interp, 2, objv, usage);
    return TCL_ERROR;
}

int parsePoint(Tcl_Interp *interp, Tcl_Obj *obj, const char *option,
        long long *x, long long *y) {
    Tcl_Size n = 0;
    Tcl_Obj **e = nullptr;
    Tcl_WideInt a = 0, b = 0;
    // The null interp keeps Tcl's messages out, and n is tested before e[0] and e[1] are read. On
    // failure x and y stay untouched.
    if (Tcl_ListObjGetElements(nullptr, obj, &n, &e) != TCL_OK || n != 2
            || Tcl_GetWideIntFromObj(nullptr, e[0], &a) != TCL_OK
            || Tcl_GetWideIntFromObj(nullptr, e[1], &b) != TCL_OK
            || a < 0 || b < 0 || a > INT_MAX || b > INT_MAX) {
        return toolError(interp, std::string("invalid ") + option + " \""
                + Tcl_GetString(obj) + "\": should be {X Y}, two non-negative integers",
                "OPTION", option);
    }
    *x = a;
    *y = b;
    return TCL_OK;
}
