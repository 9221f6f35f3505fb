/*
 * shapes.cpp --
 *
 *	The pixels of a selection, row by row: see shapes.h for the rule of
 *	what is inside.
 */

#include "shapes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "values.h"

namespace {

/* Coordinates beyond this are no image's: refused rather than overflowed. */
constexpr double kMaxCoordinate = 1e12;

// Every refusal in parseShape ends here, so the user sees the full list of accepted forms
// whichever check failed.
int shapeError(Tcl_Interp *interp, Tcl_Obj *obj) {
    return toolError(interp, std::string("invalid shape \"") + Tcl_GetString(obj)
            + "\": should be {rect X Y W H}, {oval X Y W H}, {polygon X0 Y0 X1 Y1 X2 Y2 ...},"
              " {point X Y} or {line X0 Y0 X1 Y1}", "VALUE", "shape");
}

/* The first pixel index whose centre is at or right of x. */
long long firstCentreFrom(double x) {
    // Centres sit at i + 0.5, so the least i with i + 0.5 >= x is ceil(x - 0.5): 2.5 gives 2, 2.6
    // gives 3. Used for both ends of a range, it keeps a centre on the start and leaves out one on
    // the end.
    return static_cast<long long>(std::ceil(x - 0.5));
}

// Clips the columns to the image and drops a span left empty, so callers may pass ends beyond
// either side. The row is not checked: y must already lie in the image.
void addSpan(std::vector<Span> &out, long long y, long long x0, long long x1,
        long long width) {
    x0 = std::max<long long>(x0, 0);
    x1 = std::min<long long>(x1, width);
    if (x1 > x0) out.push_back(Span{y, x0, x1});
}

/* Rows whose centres lie in [top, bottom): their index range. */
void rowRange(double top, double bottom, long long height, long long *j0, long long *j1) {
    *j0 = std::max<long long>(firstCentreFrom(top), 0);
    *j1 = std::min<long long>(firstCentreFrom(bottom), height);
}

std::vector<Span> rectSpans(const std::vector<double> &c, long long width, long long height) {
    std::vector<Span> out;
    long long j0, j1;
    rowRange(c[1], c[1] + c[3], height, &j0, &j1);
    // The columns are the same in every row. With x 0.5 and w 2 they run from ceil(0) = 0 to
    // ceil(2) = 2, so columns 0 and 1; the centre 2.5, on the right edge, is out.
    long long i0 = firstCentreFrom(c[0]), i1 = firstCentreFrom(c[0] + c[2]);
    for (long long j = j0; j < j1; j++) addSpan(out, j, i0, i1, width);
    return out;
}

/* The ellipse inscribed in {x y w h}; its boundary belongs to it. */
std::vector<Span> ovalSpans(const std::vector<double> &c, long long width, long long height) {
    std::vector<Span> out;
    const double a = c[2] / 2, b = c[3] / 2;
    // A flat oval selects nothing, and its zero radius must not reach the divisions below.
    if (!(a > 0 && b > 0)) return out;
    const double cx = c[0] + a, cy = c[1] + b;
    auto inside = [&](long long i, double dy2) {
        double dx = (static_cast<double>(i) + 0.5 - cx) / a;
        return dx * dx + dy2 <= 1.0;
    };
    // One row more than needed at each end, so that rounding cannot lose one; the test of dy2
    // discards those outside and keeps the square root's argument from going negative.
    long long j0 = std::max<long long>(static_cast<long long>(std::floor(c[1])) - 1, 0);
    long long j1 = std::min<long long>(static_cast<long long>(std::ceil(c[1] + c[3])) + 1, height);
    for (long long j = j0; j < j1; j++) {
        double dy = (static_cast<double>(j) + 0.5 - cy) / b;
        double dy2 = dy * dy;
        if (dy2 > 1.0) continue;
        double half = a * std::sqrt(1.0 - dy2);
        /* From the estimate, the ends are settled by the test itself, so
           that rounding in the square root never decides a pixel. */
        long long i0 = firstCentreFrom(cx - half), i1 = firstCentreFrom(cx + half);
        while (i0 < i1 && !inside(i0, dy2)) i0++;
        while (inside(i0 - 1, dy2)) i0--;
        // The left end is settled by now. An empty row starts the right end from there, and stays
        // empty unless the last loop finds a pixel inside.
        if (i1 <= i0) i1 = i0;
        while (i1 > i0 && !inside(i1 - 1, dy2)) i1--;
        while (inside(i1, dy2)) i1++;
        addSpan(out, j, i0, i1, width);
    }
    return out;
}

/* Even-odd rule: in each row, the crossings of the edges with the line
   through the row's centres, sorted, pair up into spans. */
std::vector<Span> polygonSpans(const std::vector<double> &c, long long width, long long height) {
    std::vector<Span> out;
    const std::size_t n = c.size() / 2;
    double top = c[1], bottom = c[1];
    for (std::size_t k = 1; k < n; k++) {
        top = std::min(top, c[2 * k + 1]);
        bottom = std::max(bottom, c[2 * k + 1]);
    }
    long long j0, j1;
    rowRange(top, bottom, height, &j0, &j1);
    std::vector<double> xs;
    for (long long j = j0; j < j1; j++) {
        const double yc = static_cast<double>(j) + 0.5;
        xs.clear();
        for (std::size_t k = 0; k < n; k++) {
            double xa = c[2 * k], ya = c[2 * k + 1];
            // The modulo joins the last vertex to the first, so the list need not repeat its
            // start.
            double xb = c[2 * ((k + 1) % n)], yb = c[2 * ((k + 1) % n) + 1];
            // An end exactly on yc counts as not beyond it, so an outline passing through a vertex
            // there crosses once, not twice. A horizontal edge never qualifies, which keeps yb -
            // ya from being zero.
            if ((ya > yc) != (yb > yc)) {
                xs.push_back(xa + (yc - ya) * (xb - xa) / (yb - ya));
            }
        }
        std::sort(xs.begin(), xs.end());
        // A closed outline crosses a row an even number of times, so no crossing is left over.
        // Crossings at 1, 4, 6 and 9 give columns 1 to 3 and 6 to 8.
        for (std::size_t k = 0; k + 1 < xs.size(); k += 2) {
            addSpan(out, j, firstCentreFrom(xs[k]), firstCentreFrom(xs[k + 1]), width);
        }
    }
    return out;
}

/* The pixels nearest to the points of a line, one per point. */
std::vector<Span> lineSpans(const std::vector<double> &c, long long width, long long height) {
    std::vector<Span> out;
    const double dx = c[2] - c[0], dy = c[3] - c[1];
    // The longer axis sets the count, which puts neighbouring points about a pixel apart. A line
    // from (0, 0) to (2.6, 0) takes 3 steps, and its points 0, 0.87, 1.73 and 2.6 give pixels 0,
    // 0, 1 and 2: a pixel can come twice.
    const long long steps = std::llround(std::max(std::fabs(dx), std::fabs(dy)));
    for (long long k = 0; k <= steps; k++) {
        double f = steps > 0 ? static_cast<double>(k) / static_cast<double>(steps) : 0.0;
        long long i = static_cast<long long>(std::floor(c[0] + f * dx));
        long long j = static_cast<long long>(std::floor(c[1] + f * dy));
        if (j >= 0 && j < height) addSpan(out, j, i, i + 1, width);
    }
    return out;
}

} // namespace

int parseShape(Tcl_Interp *interp, Tcl_Obj *obj, Shape *shape) {
    Tcl_Size n = 0;
    Tcl_Obj **e = nullptr;
    if (Tcl_ListObjGetElements(nullptr, obj, &n, &e) != TCL_OK || n < 1) {
        return shapeError(interp, obj);
    }
    static const char *const kinds[] = {"rect", "oval", "polygon", "point", "line", nullptr};
    int kind = 0;
    if (Tcl_GetIndexFromObj(nullptr, e[0], kinds, "shape", TCL_EXACT, &kind) != TCL_OK) {
        return shapeError(interp, obj);
    }
    // The names in kinds stand in the order of Shape::Kind, which is what makes this cast valid;
    // change both together.
    shape->kind = static_cast<Shape::Kind>(kind);
    shape->coords.clear();
    for (Tcl_Size i = 1; i < n; i++) {
        double v = 0;
        // A NaN would pass the comparison with the limit, hence the separate test for finite
        // values. The limit also keeps sums such as x + w within long long.
        if (Tcl_GetDoubleFromObj(nullptr, e[i], &v) != TCL_OK || !std::isfinite(v)
                || std::fabs(v) > kMaxCoordinate) {
            return shapeError(interp, obj);
        }
        shape->coords.push_back(v);
    }
    const std::size_t count = shape->coords.size();
    bool ok = false;
    switch (shape->kind) {
    case Shape::Rect:
    case Shape::Oval:
        // A size of zero is accepted and selects no pixels; a negative one is an error.
        ok = count == 4 && shape->coords[2] >= 0 && shape->coords[3] >= 0;
        break;
    case Shape::Polygon: ok = count >= 6 && count % 2 == 0; break;
    case Shape::Point: ok = count == 2; break;
    case Shape::Line: ok = count == 4; break;
    }
    return ok ? TCL_OK : shapeError(interp, obj);
}

// The coordinates are read by index without a check, so the shape must have the counts that
// parseShape enforces.
std::vector<Span> shapeSpans(const Shape &shape, long long width, long long height) {
    const std::vector<double> &c = shape.coords;
    switch (shape.kind) {
    case Shape::Rect: return rectSpans(c, width, height);
    case Shape::Oval: return ovalSpans(c, width, height);
    case Shape::Polygon: return polygonSpans(c, width, height);
    case Shape::Line: return lineSpans(c, width, height);
    case Shape::Point: break;
    }
    std::vector<Span> out;
    // Floor, not a plain cast: -0.3 must become -1 and fall outside, where a cast would give pixel
    // 0.
    long long i = static_cast<long long>(std::floor(c[0]));
    long long j = static_cast<long long>(std::floor(c[1]));
    if (j >= 0 && j < height) addSpan(out, j, i, i + 1, width);
    return out;
}
