/*
 * widepath.h --
 *
 *	The Windows build's file names: the UTF-8 names of nativePath made
 *	into the UTF-16 names that the system's calls take.
 */

#ifndef QUORIXTOOLS_WIDEPATH_H
#define QUORIXTOOLS_WIDEPATH_H

#include <cstddef>
#include <string>

/* The UTF-16 name of a UTF-8 one, with '\' between its parts; a full name
   (from a drive letter or a share on) gets the prefix "\\?\" that lifts
   the limit of 260 characters. */
std::wstring widePath(const char *utf8);

/* The same without allocating, for the interrupt handler: false when it
   does not fit into size characters. */
bool widePathInto(const char *utf8, wchar_t *out, std::size_t size);

/* The UTF-8 text of a UTF-16 one. */
std::string utf8Of(const wchar_t *wide);

#endif
