/*
 * simd.h --
 *
 *	The vector paths of the build: the SSE2 kernels where the compiler
 *	targets SSE2, and the AVX2 and AVX-512 kernels beside them on x86-64
 *	(chosen at run time), unless the build turns every vector path off
 *	(QUORIX_NO_SIMD); the portable loops do the rest.
 */

#ifndef QUORIXRAW_SIMD_H
#define QUORIXRAW_SIMD_H

#if defined(__SSE2__) && !defined(QUORIX_NO_SIMD)
#define QUORIX_SSE2 1
#include <emmintrin.h>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUORIX_AVX2_GAMMA 1
#include <immintrin.h>
#endif
#endif

#endif
