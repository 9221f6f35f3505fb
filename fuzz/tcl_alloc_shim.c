/*
 * tcl_alloc_shim.c --
 *
 *	Routes Tcl's allocator to the C library's malloc, for sanitizer runs.
 *
 *	Tcl 8.6 built with threads serves requests below 16 KB from its own
 *	pooled blocks, so AddressSanitizer cannot see an overrun of a small
 *	Tcl_Alloc buffer: the bytes after it belong to the next pooled block.
 *	Preloaded (or linked into a fuzz target), these definitions take the
 *	place of libtcl's exported allocator entry points, which libtcl itself
 *	also calls through its procedure linkage table: every buffer then gets
 *	its own malloc block with red zones around it.  Allocation and release
 *	stay paired because every entry point is replaced together.
 */

#include <stdio.h>
#include <stdlib.h>

#define SHIM_EXPORT __attribute__((visibility("default")))

/* malloc(0) may return NULL; Tcl's allocator never does for a success. */
static char *shimAlloc(unsigned int size) {
    return (char *)malloc(size ? size : 1);
}

static char *shimRealloc(char *ptr, unsigned int size) {
    return (char *)realloc(ptr, size ? size : 1);
}

static void outOfMemory(unsigned int size) {
    fprintf(stderr, "tcl_alloc_shim: unable to alloc %u bytes\n", size);
    abort();
}

SHIM_EXPORT char *Tcl_Alloc(unsigned int size) {
    char *p = shimAlloc(size);
    if (p == NULL) outOfMemory(size);
    return p;
}

SHIM_EXPORT char *Tcl_AttemptAlloc(unsigned int size) {
    return shimAlloc(size);
}

SHIM_EXPORT char *Tcl_Realloc(char *ptr, unsigned int size) {
    char *p = shimRealloc(ptr, size);
    if (p == NULL) outOfMemory(size);
    return p;
}

SHIM_EXPORT char *Tcl_AttemptRealloc(char *ptr, unsigned int size) {
    return shimRealloc(ptr, size);
}

SHIM_EXPORT void Tcl_Free(char *ptr) {
    free(ptr);
}

SHIM_EXPORT char *TclpAlloc(unsigned int size) {
    return shimAlloc(size);
}

SHIM_EXPORT char *TclpRealloc(char *ptr, unsigned int size) {
    return shimRealloc(ptr, size);
}

SHIM_EXPORT void TclpFree(char *ptr) {
    free(ptr);
}
