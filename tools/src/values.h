/*
 * values.h --
 *
 *	Tcl objects for the tools' results: sample values in the fewest digits
 *	that give back the same value, dictionaries, and error results with
 *	their codes.  Also the reference holder for Tcl objects and the size
 *	type that Tcl 8.6 and 9.0 both take.
 */

#ifndef QUORIXTOOLS_VALUES_H
#define QUORIXTOOLS_VALUES_H

#include <string>

#include <tcl.h>

#include "samples.h"

#ifndef TCL_SIZE_MAX
typedef int Tcl_Size;
#endif

/* Holds one reference to a Tcl object. */
class ObjRef {
public:
    ObjRef() = default;
    explicit ObjRef(Tcl_Obj *obj) : obj_(obj) {
        if (obj_ != nullptr) Tcl_IncrRefCount(obj_);
    }
    ObjRef(const ObjRef &o) : ObjRef(o.obj_) {}
    ObjRef &operator=(const ObjRef &o) {
        ObjRef copy(o);
        std::swap(obj_, copy.obj_);
        return *this;
    }
    ~ObjRef() {
        if (obj_ != nullptr) Tcl_DecrRefCount(obj_);
    }
    Tcl_Obj *get() const { return obj_; }

private:
    Tcl_Obj *obj_ = nullptr;
};

/* The fewest significant digits (up to 9) that read back as the same float. */
std::string shortestFloat(float f);

/* A float as a Tcl double that prints in its fewest digits (0.1, 5.0). */
Tcl_Obj *floatObj(float f);

/* A sample value of the type: integers as integers, floats shortest. */
Tcl_Obj *sampleObj(SampleType t, double v);

/* Appends key and value to a dict object under construction. */
void dictPut(Tcl_Obj *dict, const char *key, Tcl_Obj *value);

/* Sets a one-line error result with the code QUORIX TOOLS kind ?detail?. */
int toolError(Tcl_Interp *interp, const std::string &message,
        const char *kind, const char *detail = nullptr);

/*
 * Rewrites the interpreter's error result (a message of the format, which
 * may span lines and end with a line feed) as one line that begins with
 * prefix; the error code stays.
 */
int oneLineError(Tcl_Interp *interp, const std::string &prefix);

/* Reads a Tcl object as an int in 0..max (inclusive); false with an error. */
bool getIndex(Tcl_Interp *interp, Tcl_Obj *obj, long long max,
        const char *what, long long *value);

/* Reads a Tcl object as a count in 1..max; false with an error. */
bool getCount(Tcl_Interp *interp, Tcl_Obj *obj, long long max,
        const char *what, long long *value);

/* A path as the system's file calls take it (paths_posix.cpp,
   paths_win32.cpp): on Linux in the system's encoding, as open(2) and
   unlink(2) take it; on Windows Tcl's native path, the whole name from
   the drive or share on, in UTF-8 (widePath makes the UTF-16 name that
   the system's calls take). */
std::string nativePath(Tcl_Obj *pathObj);

/* The same of the path made absolute (Tcl's normalised form): the one name
   under which a file is registered for removal, whatever folder is
   current when it is registered, forgotten or removed. */
std::string absoluteNativePath(Tcl_Obj *pathObj);

#endif
