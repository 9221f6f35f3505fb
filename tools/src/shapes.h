/*
 * shapes.h --
 *
 *	Selections of an image as the pixels they hold: a rectangle, an oval,
 *	a polygon or a point, in image coordinates where pixel (i, j) covers
 *	[i, i+1) x [j, j+1).  A pixel is inside a shape when its centre
 *	(i + 0.5, j + 0.5) is: for a rectangle {x y w h} the centres in
 *	[x, x+w) x [y, y+h); for an oval the centres in the ellipse inscribed
 *	in that rectangle (its boundary included); for a polygon the centres
 *	inside it by the even-odd rule, a centre on a left edge inside and on
 *	a right edge outside; a point {x y} is the one pixel that holds it; a
 *	line {x0 y0 x1 y1} holds the pixels nearest to max(|dx|, |dy|) + 1
 *	points evenly spaced from its start to its end (those of a profile).
 *	The pixels come as spans of rows, clipped to the image.
 */

#ifndef QUORIXTOOLS_SHAPES_H
#define QUORIXTOOLS_SHAPES_H

#include <string>
#include <vector>

#include <tcl.h>

/* Pixels x0 .. x1-1 of image row y. */
struct Span {
    long long y = 0, x0 = 0, x1 = 0;
};

struct Shape {
    enum Kind { Rect, Oval, Polygon, Point, Line } kind = Rect;
    /* x y w h, or the vertices x y x y ..., or x y, or x0 y0 x1 y1 */
    std::vector<double> coords;
};

/*
 * Parses {rect X Y W H}, {oval X Y W H}, {polygon X0 Y0 X1 Y1 X2 Y2 ...},
 * {point X Y} or {line X0 Y0 X1 Y1}; TCL_ERROR with a message (code QUORIX TOOLS VALUE shape).
 */
int parseShape(Tcl_Interp *interp, Tcl_Obj *obj, Shape *shape);

/* The spans of the pixels inside shape, in an image of width x height,
   row after row from the top (a line's from its start to its end). */
std::vector<Span> shapeSpans(const Shape &shape, long long width, long long height);

#endif
