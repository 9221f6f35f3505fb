/*
 * entry_test.cpp --
 *
 *	The base-library hook-up: which versions of quorix::base it accepts and
 *	what it keeps.
 */

#include "tk_env.h"

#include "base_api.h"
#include "callbacks.h"

// Provides quorix::base under several versions, each in a fresh interpreter, and checks which ones
// Quorix_InitStubs takes for a request of 1.3. Versions compare number by number, so 1.12 is above
// 1.3, while 1.2, 2.0 and a package without a stub table are refused. An accepted call moves the
// global quorixStubsPtr, which is why it is saved and put back around the loop. A second test pins
// the callbacks in the raw format record.
TEST(Entry, InitStubsAcceptsTheSameMajorVersionAtOrAbove) {
    struct Case {
        const char *provided;
        bool withTable;
        const char *expect; /* nullptr: refused */
    };
    const Case cases[] = {
        {"1.3", true, "1.3"},
        {"1.4", true, "1.4"},
        {"1.12", true, "1.12"},
        {"1.2", true, nullptr},
        {"2.0", true, nullptr},
        {"1.3", false, nullptr},
    };
    const QuorixStubs *saved = quorixStubsPtr;
    QuorixStubs fake{};
    for (const Case &c : cases) {
        Tcl_Interp *interp = Tcl_CreateInterp();
        Tcl_PkgProvideEx(interp, "quorix::base", c.provided, c.withTable ? &fake : nullptr);
        // The case before may have left the pointer at fake, so each one starts from the saved
        // value.
        quorixStubsPtr = saved;
        const char *got = Quorix_InitStubs(interp, "1.3", 0);
        if (c.expect == nullptr) {
            EXPECT_EQ(got, nullptr) << c.provided;
            EXPECT_EQ(quorixStubsPtr, saved) << "the pointer stays as it was";
        } else {
            ASSERT_NE(got, nullptr) << c.provided;
            EXPECT_STREQ(got, c.expect);
            EXPECT_EQ(quorixStubsPtr, &fake);
        }
        if (!c.withTable) {
            EXPECT_STREQ(Tcl_GetStringResult(interp), "") << "no message of ours";
        }
        Tcl_DeleteInterp(interp);
    }
    quorixStubsPtr = saved;
}

TEST(Entry, FormatRecordNamesTheCallbacks) {
    Tk_PhotoImageFormat *f = rawFormatRecord();
    EXPECT_STREQ(f->name, "raw");
    EXPECT_EQ(f->fileMatchProc, &ChnMatch);
    EXPECT_EQ(f->stringMatchProc, &ObjMatch);
    EXPECT_EQ(f->fileReadProc, &ChnRead);
    EXPECT_EQ(f->stringReadProc, &ObjRead);
    EXPECT_EQ(f->fileWriteProc, &ChnWrite);
    EXPECT_EQ(f->stringWriteProc, &StringWrite);
}
