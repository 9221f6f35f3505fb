/*
 * two_pass_floor.h --
 *
 *	The two-pass floor of a measured read (see two_pass_floor.cpp).
 */

#ifndef QUORIXBENCH_TWO_PASS_FLOOR_H
#define QUORIXBENCH_TWO_PASS_FLOOR_H

#include <tcl.h>

/* Creates bench::twopass in interp. */
void registerTwoPassFloor(Tcl_Interp *interp);

#endif
