/*
 * tk_env.cpp --
 *
 *	Creates the test interpreter once, before the tests run.
 */

#include "tk_env.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

// Runs the unit tests inside one process-wide Tcl/Tk interpreter. A global test environment,
// registered during static initialisation, builds the interpreter and fetches the base stub table
// when RUN_ALL_TESTS starts; a failed step it checks ends the program with status 2. The helpers
// and TestPhoto all work on that shared interpreter, so they are usable only once SetUp has run,
// not from static initialisers.
extern "C" int Quorixraw_Init(Tcl_Interp *interp);

namespace {

Tcl_Interp *interp = nullptr;
const QuorixStubs *stubs = nullptr;

class TkEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        interp = Tcl_CreateInterp();
        if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
            std::fprintf(stderr, "cannot start Tk: %s\n", Tcl_GetStringResult(interp));
            std::exit(2);
        }
        // The directory must be on auto_path before quorix::base is required below; the braces
        // keep a path with spaces one list element.
        evalTcl("wm withdraw .; lappend auto_path {" QUORIX_PKG_DIR "}");
        if (Quorixraw_Init(interp) != TCL_OK) {
            std::fprintf(stderr, "cannot load quorix::raw: %s\n", Tcl_GetStringResult(interp));
            std::exit(2);
        }
        void *clientData = nullptr;
        // With exact set to 0, any 1.x version from 1.3 up is accepted.
        if (Tcl_PkgRequireEx(interp, "quorix::base", "1.3", 0, &clientData) == nullptr) {
            std::fprintf(stderr, "cannot load quorix::base\n");
            std::exit(2);
        }
        stubs = static_cast<const QuorixStubs *>(clientData);
        resetResult();
    }
};

// GoogleTest takes ownership of the environment and deletes it.
const auto *registered = ::testing::AddGlobalTestEnvironment(new TkEnvironment);

} // namespace

Tcl_Interp *testInterp() { return interp; }

const QuorixStubs *baseStubs() { return stubs; }

std::string evalTcl(const std::string &script, int *code) {
    int rc = Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL);
    if (code != nullptr) *code = rc;
    return Tcl_GetStringResult(interp);
}

std::string resultText() { return Tcl_GetStringResult(interp); }

std::string errorCode() {
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
    Tcl_IncrRefCount(options);
    Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj *code = nullptr;
    Tcl_DictObjGet(nullptr, options, key, &code);
    // The value is borrowed from the dictionary, so its text is copied before the references are
    // dropped.
    std::string text = code != nullptr ? Tcl_GetString(code) : "";
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    return text;
}

void resetResult() { Tcl_ResetResult(interp); }

std::string rawHeader(int w, int h, int nchan, const std::string &pixelType,
        const std::string &byteOrder, const std::string &scanOrder) {
    return "Magic=RAW\nWidth=" + std::to_string(w) + "\nHeight="
            + std::to_string(h) + "\nNumChan=" + std::to_string(nchan)
            + "\nByteOrder=" + byteOrder + "\nScanOrder=" + scanOrder
            + "\nPixelType=" + pixelType + "\n";
}

// The handle lookup relies on name being declared, and so initialised, first.
TestPhoto::TestPhoto()
    : name(evalTcl("image create photo")),
      handle(Tk_FindPhoto(interp, name.c_str())) {}

TestPhoto::~TestPhoto() { evalTcl("image delete " + name); }

int main(int argc, char **argv) {
    // Tcl needs this call before the interpreter is created in SetUp.
    Tcl_FindExecutable(argv[0]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
