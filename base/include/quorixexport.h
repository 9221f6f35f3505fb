/*
 * quorixexport.h --
 *
 *	QUORIX_EXPORT marks the few names a library exports (its package
 *	initialisers): everything else stays inside it, hidden on ELF
 *	platforms and not exported from a Windows DLL.
 */

#ifndef QUORIXEXPORT_H
#define QUORIXEXPORT_H

#ifdef _WIN32
#define QUORIX_EXPORT extern "C" __declspec(dllexport)
#else
#define QUORIX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#endif
