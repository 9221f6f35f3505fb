/*
 * bus_guard.h --
 *
 *	Reads of a mapped file that may lose bytes under them: when another
 *	process truncates the file, reading a page past its new end faults
 *	(SIGBUS on POSIX systems, an in-page error on Windows).  The guard turns
 *	that into a result instead of the end of the process.  Each system's
 *	guard lives in its own file (bus_guard_posix.cpp, ...) behind this
 *	interface.
 */

#ifndef QUORIXRAW_BUS_GUARD_H
#define QUORIXRAW_BUS_GUARD_H

#include <cstddef>

/*
 * Runs work(arg), which reads the length bytes at first.  False when a
 * read of those bytes faulted: work then stopped at that read, and what it
 * had stored before it stays.  work must hold nothing that needs releasing
 * (no object with a destructor, no lock) while it reads, since it does not
 * return in that case.  Safe in any number of threads at once, and within
 * another guard of the same thread.  A fault outside the guarded bytes,
 * or in a thread that runs no guard, is handled as the process would have
 * handled it without the guard (its own handler, or the end of the process).
 */
bool runGuarded(const void *first, std::size_t length, void (*work)(void *),
        void *arg);

/* The same for a callable without arguments. */
template <class Work>
bool runGuarded(const void *first, std::size_t length, Work &work) {
    return runGuarded(first, length,
            [](void *w) { (*static_cast<Work *>(w))(); }, &work);
}

#endif
