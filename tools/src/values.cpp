/*
 * values.cpp --
 *
 *	Result objects and error results of the tools.
 */

#include "values.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

// Tries 1 to 9 significant digits and stops at the first text that reads back as the same float; 9
// are enough for any finite float. For 0.1f the first try, "0.1", already matches.
std::string shortestFloat(float f) {
    if (std::isnan(f)) return "NaN";
    if (std::isinf(f)) return f > 0 ? "Inf" : "-Inf";
    char text[32];
    for (int digits = 1; digits <= 9; digits++) {
        std::snprintf(text, sizeof text, "%.*g", digits,
                static_cast<double>(f));
        if (static_cast<float>(std::strtod(text, nullptr)) == f) break;
    }
    /* Tcl's own spelling of those digits ("50.0", not "5e+01"), less ".0". */
    char out[TCL_DOUBLE_SPACE];
    Tcl_PrintDouble(nullptr, std::strtod(text, nullptr), out);
    std::string r = out;
    if (r.size() > 2 && r.compare(r.size() - 2, 2, ".0") == 0) r.resize(r.size() - 2);
    return r;
}

Tcl_Obj *floatObj(float f) {
    // A finite value goes through its shortest text, so 0.1f becomes the double 0.1 and not
    // 0.10000000149011612.
    if (!std::isfinite(f)) return Tcl_NewDoubleObj(static_cast<double>(f));
    return Tcl_NewDoubleObj(std::strtod(shortestFloat(f).c_str(), nullptr));
}

Tcl_Obj *sampleObj(SampleType t, double v) {
    if (t == SampleType::Float32) return floatObj(static_cast<float>(v));
    // NaN and infinities must leave here as doubles, since the integer cast below is undefined for
    // them. That cast drops any fraction: 2.7 gives 2.
    if (t == SampleType::Float64 || !std::isfinite(v)) {
        return Tcl_NewDoubleObj(v);
    }
    return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(v));
}

void dictPut(Tcl_Obj *dict, const char *key, Tcl_Obj *value) {
    Tcl_Obj *k = Tcl_NewStringObj(key, -1);
    // Holding a reference across the put frees the key object when the dict does not keep it, as
    // when an equal key is already there.
    Tcl_IncrRefCount(k);
    Tcl_DictObjPut(nullptr, dict, k, value);
    Tcl_DecrRefCount(k);
}

int toolError(Tcl_Interp *interp, const std::string &message,
        const char *kind, const char *detail) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.c_str(), -1));
    if (detail != nullptr) {
        Tcl_SetErrorCode(interp, "QUORIX", "TOOLS", kind, detail,
                (char *)nullptr);
    } else {
        Tcl_SetErrorCode(interp, "QUORIX", "TOOLS", kind, (char *)nullptr);
    }
    return TCL_ERROR;
}

int oneLineError(Tcl_Interp *interp, const std::string &prefix) {
    std::string text = Tcl_GetString(Tcl_GetObjResult(interp));
    std::string joined;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        if (!part.empty() && joined.find(part) == std::string::npos) {
            if (!joined.empty()) joined += "; ";
            joined += part;
        }
        start = end + 1;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj((prefix + joined).c_str(), -1));
    return TCL_ERROR;
}

bool getIndex(Tcl_Interp *interp, Tcl_Obj *obj, long long max,
        const char *what, long long *value) {
    Tcl_WideInt v = 0;
    // The null interpreter keeps Tcl's own message out, so toolError alone sets the result. The
    // caller's value is written only on success.
    if (Tcl_GetWideIntFromObj(nullptr, obj, &v) != TCL_OK || v < 0 || v > max) {
        toolError(interp, std::string("invalid ") + what + " \""
                + Tcl_GetString(obj) + "\": should be an integer from 0 to "
                + std::to_string(max), "VALUE", what);
        return false;
    }
    *value = v;
    return true;
}

bool getCount(Tcl_Interp *interp, Tcl_Obj *obj, long long max,
        const char *what, long long *value) {
    Tcl_WideInt v = 0;
    // Unlike getIndex, 0 is refused here, so a max of 0 lets nothing through.
    if (Tcl_GetWideIntFromObj(nullptr, obj, &v) != TCL_OK || v < 1 || v > max) {
        toolError(interp, std::string("invalid ") + what + " \"" + Tcl_GetString(obj)
                + "\": should be an integer from 1 to " + std::to_string(max),
                "VALUE", what);
        return false;
    }
    *value = v;
    return true;
}

std::string absoluteNativePath(Tcl_Obj *pathObj) {
    // Where Tcl gives no normalised form, the path is used as it was passed and may stay relative.
    Tcl_Obj *normalized = Tcl_FSGetNormalizedPath(nullptr, pathObj);
    return nativePath(normalized != nullptr ? normalized : pathObj);
}
