/*
 * tk_env.h --
 *
 *	The test program's Tcl/Tk interpreter, shared by all unit tests: Tk is
 *	initialised (an X display is needed), the build's package directory is
 *	on auto_path and quorix::raw is loaded through its initialiser.
 */

#ifndef QUORIX_TESTS_TK_ENV_H
#define QUORIX_TESTS_TK_ENV_H

#include <string>

/* gtest first: Xlib, which tk.h includes, defines macros such as None. */
#include <gtest/gtest.h>
#include <tcl.h>
#include <tk.h>

#include "quorixbase.h"

Tcl_Interp *testInterp();

/* The base library's stub table, as the package provides it. */
const QuorixStubs *baseStubs();

/* Evaluates a script in the test interpreter; returns the result text. */
std::string evalTcl(const std::string &script, int *code = nullptr);

/* The -errorcode of the error in the interpreter's result ("" if none). */
std::string errorCode();

/* The interpreter's result text, and a reset of it. */
std::string resultText();
void resetResult();

/* The seven header lines of a RAW file. */
std::string rawHeader(int w, int h, int nchan, const std::string &pixelType,
        const std::string &byteOrder = "Intel",
        const std::string &scanOrder = "TopDown");

/* A photo image of the test interpreter, deleted with the object. */
struct TestPhoto {
    std::string name;
    Tk_PhotoHandle handle;
    TestPhoto();
    ~TestPhoto();
    TestPhoto(const TestPhoto &) = delete;
    TestPhoto &operator=(const TestPhoto &) = delete;
};

#endif
