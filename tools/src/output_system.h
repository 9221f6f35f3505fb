/*
 * output_system.h --
 *
 *	The system calls under the protected output commands (output.cpp):
 *	one file for each kind of system, output_posix.cpp and
 *	output_win32.cpp.  A call that fails leaves the system's reason in
 *	the interpreter's result.
 */

#ifndef QUORIX_TOOLS_OUTPUT_SYSTEM_H
#define QUORIX_TOOLS_OUTPUT_SYSTEM_H

#include <cstddef>
#include <string>

#include <tcl.h>

/* What an attempt to create one new file or folder under a name did. */
enum class Created { Made, Exists, Failed };

/* The characters of a new folder's random name: those the file system
   tells apart. */
extern const char kFolderNameChars[];
extern const std::size_t kFolderNameCharCount;

/* Creates the new, empty file NAME (never through a name that exists)
   with MODE where the system has mode bits, and closes it. */
Created createNewFile(Tcl_Interp *interp, const std::string &name, int mode);

/* Creates the new folder NAME that only this user may enter. */
Created createNewFolder(Tcl_Interp *interp, const std::string &name);

/* Removes the file or folder just created, on a failure after it. */
void removeNewFile(const std::string &name);
void removeNewFolder(const std::string &name);

/* The Tcl name of a native one. */
Tcl_Obj *tclName(const std::string &native);

/* Sets the system's reason for "that name exists" as the result. */
int existsError(Tcl_Interp *interp);

/* The steps of ::quorix::tools::rewrite and replace on native names. */
int rewriteFile(Tcl_Interp *interp, const std::string &from, const std::string &to);
int replaceFile(Tcl_Interp *interp, const std::string &from, const std::string &to);

#endif
