/*
 * optionwords.h --
 *
 *	The "-name value" words of the tools' commands: each name looked up
 *	in the command's table, a value required after it, and the errors for
 *	both with the code QUORIX TOOLS USAGE.  Also the {X Y} placement that
 *	put and paintnan take.
 */

#ifndef QUORIXTOOLS_OPTIONWORDS_H
#define QUORIXTOOLS_OPTIONWORDS_H

#include <vector>

#include <tcl.h>

/*
 * The index in names (a list ending in a null) of the option objv[i],
 * matched whole where flags hold TCL_EXACT, else also by unique prefix,
 * when a value follows it; TCL_ERROR with a message otherwise.
 */
int optionAt(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int i,
        const char *const *names, int flags, int *index);

/*
 * Walks "-name value" pairs from objv[first] with optionAt; values gets
 * one entry per name: the last value given, or null.
 */
int optionValues(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first,
        const char *const *names, int flags, std::vector<Tcl_Obj *> *values);

/*
 * The words of a held image's subcommand "TARGET ?-option value ...?"
 * from objv[2]: TCL_ERROR with a message when the target is missing (the
 * usage names it and the options) or the last option has no value.
 */
int targetAndPairs(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
        const char *usage);

/* {X Y} as the value of option: two integers from 0 to INT_MAX. */
int parsePoint(Tcl_Interp *interp, Tcl_Obj *obj, const char *option,
        long long *x, long long *y);

#endif
