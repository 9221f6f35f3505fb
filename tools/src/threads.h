/*
 * threads.h --
 *
 *	How many threads one command of the library may use: the processor's,
 *	up to the command's own limit, or fewer where the process set a cap
 *	(::quorix::tools::threads).  A worker of a batch sets 1, so that the
 *	batch's processes side by side are what use the cores.
 */

#ifndef QUORIXTOOLS_THREADS_H
#define QUORIXTOOLS_THREADS_H

/* The threads to use, 1 to limit (limit at least 1). */
unsigned toolThreads(unsigned limit);

#endif
