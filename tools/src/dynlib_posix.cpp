/*
 * dynlib_posix.cpp --
 *
 *	Libraries loaded when first needed, through dlopen.
 */

#include "dynlib.h"

#include <dlfcn.h>

// Resolves the library's undefined symbols at load, so a missing one fails here, not in a later
// call.
void *loadLibrary(const char *name, std::string *error) {
    void *lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        // Reading dlerror clears it, so one call's result is kept.
        const char *why = dlerror();
        error->assign(why != nullptr ? why : "not found");
    }
    return lib;
}

void *librarySymbol(void *library, const char *name) {
    return dlsym(library, name);
}
