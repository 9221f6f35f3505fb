/*
 * dynlib.h --
 *
 *	A shared library loaded when first needed (libtiff, for the first
 *	TIFF file), and kept for the process.
 */

#ifndef QUORIXTOOLS_DYNLIB_H
#define QUORIXTOOLS_DYNLIB_H

#include <string>

/* Loads the library of that file name: on Windows from the folder of the
   tools' own DLL first, where it is shipped; elsewhere along the system's
   search path.  nullptr with the reason in *error when it cannot. */
void *loadLibrary(const char *name, std::string *error);

/* The address of a function of a library that loadLibrary gave; nullptr
   when it has none of that name. */
void *librarySymbol(void *library, const char *name);

#endif
