/*
 * zoomrule.h --
 *
 *	The one rule that ties display pixels to image pixels at a zoom of
 *	any factor, for drawing the picture and for finding the pixel under
 *	the pointer alike: display pixel X (from the image's left or top
 *	edge, in display pixels) shows the image pixel under its centre,
 *	floor((X + 0.5) / zoom).
 */

#ifndef QUORIXTOOLS_ZOOMRULE_H
#define QUORIXTOOLS_ZOOMRULE_H

/* The image pixel that display pixel x shows at zoom (above 0). */
long long displayedPixel(double zoom, long long x);

/* The first display pixel that shows image pixel i (or a later one). */
long long firstDisplayPixel(double zoom, long long i);

#endif
