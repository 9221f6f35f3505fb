/*
 * ranges.cpp --
 *
 *	A mapping range with one end given and the other measured, the rule
 *	that rawtool's -min or -max alone and the Python package's min= or
 *	max= alone follow:
 *
 *	    ::quorix::tools::completerange HANDLE -min V|-max V ?-image N?
 *	        -> {LO HI}: the given end, and the other as put measures it
 *	        (the finite samples as single-precision floats, so a float64
 *	        value beyond that range counts as infinite, as put maps it).
 *	        V is one value for every channel, whose other end is then
 *	        the measured one of all channels together, or one value per
 *	        channel, each with its channel's own.  LO and HI are lists of
 *	        as many values as V, each written so that the format reads it
 *	        back to the same float.
 *
 *	Errors: QUORIX TOOLS RANGE ORDER when the given end is not below (a
 *	minimum) or above (a maximum) the measured one; QUORIX TOOLS RANGE
 *	EMPTY when there is no finite sample to measure it from.
 */

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <tcl.h>

#include "commands.h"
#include "held.h"
#include "tooloptions.h"
#include "values.h"

namespace {

/* A value as the format reads it back to the same single-precision float. */
Tcl_Obj *rangeValueObj(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", v);
    return Tcl_NewStringObj(text, -1);
}

/* "completerange HANDLE -min V|-max V ?-image N?": the words checked. */
int parseWords(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], HeldImage **held,
        bool *givenMin, std::uint64_t *image) {
    if (objc != 4 && objc != 6) {
        Tcl_WrongNumArgs(interp, 1, objv, "HANDLE -min V|-max V ?-image N?");
        return TCL_ERROR;
    }
    *held = findHeld(interp, objv[1]);
    if (*held == nullptr) return TCL_ERROR;
    const char *end = Tcl_GetString(objv[2]);
    if (std::strcmp(end, "-min") != 0 && std::strcmp(end, "-max") != 0) {
        return toolError(interp, std::string("bad end \"") + end + "\": must be -min or -max",
                "OPTION", end);
    }
    *givenMin = end[2] == 'i';
    *image = 0;
    if (objc == 6) {
        if (std::strcmp(Tcl_GetString(objv[4]), "-image") != 0) {
            return toolError(interp, std::string("bad option \"") + Tcl_GetString(objv[4])
                    + "\": must be -image", "OPTION", Tcl_GetString(objv[4]));
        }
        return parseImageIndex(interp, objv[5], **held, image);
    }
    return TCL_OK;
}

int orderError(Tcl_Interp *interp, bool givenMin, Tcl_Obj *given, double measured,
        int channel) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", measured);
    std::string msg = givenMin
            ? std::string("the minimum ") + Tcl_GetString(given)
                    + " is not below the measured maximum " + text
            : std::string("the maximum ") + Tcl_GetString(given)
                    + " is not above the measured minimum " + text;
    if (channel >= 0) msg += " of channel " + std::to_string(channel);
    return toolError(interp, msg, "RANGE", "ORDER");
}

int emptyError(Tcl_Interp *interp, const HeldImage &held, int channel) {
    const std::string name = "\"" + held.name + "\"";
    std::string what = channel < 0 ? name : "channel " + std::to_string(channel) + " of " + name;
    return toolError(interp, what + " has no finite sample to measure the other end of"
            " the range from", "RANGE", "EMPTY");
}

int completeRangeCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    HeldImage *held = nullptr;
    bool givenMin = true;
    std::uint64_t image = 0;
    if (parseWords(interp, objc, objv, &held, &givenMin, &image) != TCL_OK) return TCL_ERROR;
    const int nchan = held->layout.nchan;
    Tcl_Size n = 0;
    Tcl_Obj **ends = nullptr;
    const char *option = givenMin ? "-min" : "-max";
    if (Tcl_ListObjGetElements(nullptr, objv[3], &n, &ends) != TCL_OK
            || (n != 1 && n != nchan)) {
        return toolError(interp, std::string("invalid ") + option + " \""
                + Tcl_GetString(objv[3]) + "\": should be one number or one per channel",
                "OPTION", option);
    }
    /* Compared as the format takes them, single precision; handed back
       as given. */
    std::vector<float> given(static_cast<std::size_t>(n));
    std::vector<double> typed(static_cast<std::size_t>(n));
    for (Tcl_Size i = 0; i < n; i++) {
        auto k = static_cast<std::size_t>(i);
        if (!parseFloatValue(interp, ends[i], option, &given[k])
                || Tcl_GetDoubleFromObj(interp, ends[i], &typed[k]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    const ChannelRange &m = held->measuredRange(image);
    auto measuredAt = [&](int c) { return m.min[c] <= m.max[c]; };
    auto otherAt = [&](int c) { return givenMin ? m.max[c] : m.min[c]; };
    std::vector<double> other(static_cast<std::size_t>(n));
    if (n == 1) {
        bool any = false;
        for (int c = 0; c < nchan; c++) {
            if (!measuredAt(c)) continue;
            double v = otherAt(c);
            other[0] = !any ? v : givenMin ? std::max(other[0], v) : std::min(other[0], v);
            any = true;
        }
        if (!any) return emptyError(interp, *held, -1);
    } else {
        for (int c = 0; c < nchan; c++) {
            if (!measuredAt(c)) return emptyError(interp, *held, c);
            other[static_cast<std::size_t>(c)] = otherAt(c);
        }
    }
    Tcl_Obj *lo = Tcl_NewListObj(0, nullptr), *hi = Tcl_NewListObj(0, nullptr);
    ObjRef hold(lo), holdHi(hi);
    for (Tcl_Size i = 0; i < n; i++) {
        const auto k = static_cast<std::size_t>(i);
        const double g = given[k], o = other[k];
        if (givenMin ? !(g < o) : !(o < g)) {
            return orderError(interp, givenMin, ends[i], o, n == 1 ? -1 : static_cast<int>(i));
        }
        Tcl_ListObjAppendElement(nullptr, givenMin ? lo : hi, rangeValueObj(typed[k]));
        Tcl_ListObjAppendElement(nullptr, givenMin ? hi : lo, rangeValueObj(o));
    }
    Tcl_Obj *pair[2] = {lo, hi};
    Tcl_SetObjResult(interp, Tcl_NewListObj(2, pair));
    return TCL_OK;
}

} // namespace

void createRangeCommands(Tcl_Interp *interp) {
    createToolCommand<completeRangeCmd>(interp, "::quorix::tools::completerange");
}
