/*
 * winerrno.h --
 *
 *	The Windows build's system errors as the POSIX error numbers that
 *	Tcl's error codes and messages go by.
 */

#ifndef QUORIXTOOLS_WINERRNO_H
#define QUORIXTOOLS_WINERRNO_H

/* The errno of a Windows error code (GetLastError); EIO for one without
   a counterpart. */
int errnoOf(unsigned long code);

#endif
