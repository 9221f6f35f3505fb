/*
 * bus_guard.h --
 *
 *	Reads of a mapped file that may lose bytes under them: when another
 *	process truncates the file, reading a page past its new end raises
 *	SIGBUS.  The guard turns that into a result instead of the end of the
 *	process.
 */

#ifndef QUORIXRAW_BUS_GUARD_H
#define QUORIXRAW_BUS_GUARD_H

#include <cstddef>

/*
 * Runs work(arg), which reads the length bytes at first.  False when a
 * read of those bytes raised SIGBUS: work then stopped at that read, and
 * what it had stored before it stays.  work must hold nothing that needs
 * releasing (no object with a destructor, no lock) while it reads, since
 * it does not return in that case.  The process's handling of SIGBUS is
 * as before afterwards; a SIGBUS elsewhere meanwhile is handled as before
 * too.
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
