/*
 * base_test.cpp --
 *
 *	The base image I/O library through its stub table: channel and string
 *	handles, base64, list splitting and the argument adapters.
 */

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base64.h"
#include "tk_env.h"

namespace {

using Bytes = std::vector<unsigned char>;

/* Writes bytes through a string handle in pieces of the given size. */
std::string encodeThroughHandle(const Bytes &data, std::size_t piece) {
    const QuorixStubs *s = baseStubs();
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    DataHandle h;
    // The writer appends to ds, which stays ours, so the text is copied out before the string is
    // freed.
    s->initStringWriter(&ds, &h);
    for (std::size_t i = 0; i < data.size(); i += piece) {
        // The last piece may be short: 5 bytes in pieces of 2 go out as 2, 2 and 1. Empty data
        // skips the loop and writes only the end mark.
        int n = static_cast<int>(std::min(piece, data.size() - i));
        EXPECT_EQ(s->writeBytes(&h, data.data() + i, n), n);
    }
    // The end mark lets the encoder complete a group of fewer than three bytes. The round-trip
    // test counts on it: a lone 'a' must come out as four characters.
    s->putByte(HANDLE_END_OF_DATA, &h);
    std::string text(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return text;
}

/* Reads everything a handle over obj yields, in pieces of the given size. */
Bytes readAll(Tcl_Obj *obj, int firstChar, int piece) {
    DataHandle h;
    baseStubs()->initObjReader(obj, firstChar, &h);
    Bytes out;
    std::vector<unsigned char> buf(piece);
    for (;;) {
        int n = baseStubs()->readBytes(&h, buf.data(), piece);
        // A short count, 0 included, ends the data. When the length is a multiple of piece, one
        // further read returns 0: 7 bytes in pieces of 1 take eight reads.
        out.insert(out.end(), buf.begin(), buf.begin() + n);
        if (n != piece) break;
    }
    return out;
}

// The new object has no reference yet. The caller must take one or hand the object to a list.
Tcl_Obj *textObj(const std::string &s) {
    return Tcl_NewStringObj(s.data(), static_cast<int>(s.size()));
}

Tcl_Obj *bytesObj(const Bytes &b) {
    return Tcl_NewByteArrayObj(b.data(), static_cast<int>(b.size()));
}

} // namespace

TEST(Base, StubTableLayout) {
    const QuorixStubs *s = baseStubs();
    ASSERT_NE(s, nullptr);
    // Views the table as an array of pointers that starts at openOutputChannel, so a slot number
    // counts pointers from that member.
    const void *const *slots = reinterpret_cast<const void *const *>(&s->openOutputChannel);
    const int used[] = {0, 1, 2, 3, 4, 5, 6, 10, 20, 21, 22, 32};
    for (int slot : used) EXPECT_NE(slots[slot], nullptr) << "slot " << slot;
    // Ties two members to their numbers. A member added or removed before them would shift them
    // even if every slot checked above stayed filled.
    EXPECT_EQ(reinterpret_cast<const void *>(s->splitFormatList), slots[32]);
    EXPECT_EQ(reinterpret_cast<const void *>(s->putPhotoBlock), slots[10]);
}

// The input lengths 256, 0, 1, 2, 3, 4 and 5 leave each remainder of a division by three, so both
// kinds of padding and none occur.
TEST(Base, Base64RoundTripOfEveryByteValueAndShortLengths) {
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
    std::vector<Bytes> inputs = {all, {}, {'a'}, {'a', 'b'}, {'a', 'b', 'c'},
            {0, 0xff, 0x10, 0x7f}, {1, 2, 3, 4, 5}};
    for (const Bytes &in : inputs) {
        // Pieces of 1, 2 and 7 split groups of three between calls, so the writer has to carry
        // bytes over. 1000 exceeds the longest input and sends it in one call.
        for (std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(7), std::size_t(1000)}) {
            std::string text = encodeThroughHandle(in, piece);
            // Four characters for each group begun, with no line breaks: 256 bytes give 258 / 3 *
            // 4 = 344 characters, and no bytes give none.
            EXPECT_EQ(text.size(), (in.size() + 2) / 3 * 4);
            /* Tcl's own decoder agrees. */
            Tcl_Obj *cmd = Tcl_NewListObj(0, nullptr);
            // Evaluation may take and drop references of its own. Without this one the list could
            // be freed while still in use.
            Tcl_IncrRefCount(cmd);
            Tcl_ListObjAppendElement(nullptr, cmd, textObj("binary"));
            Tcl_ListObjAppendElement(nullptr, cmd, textObj("decode"));
            Tcl_ListObjAppendElement(nullptr, cmd, textObj("base64"));
            Tcl_ListObjAppendElement(nullptr, cmd, textObj(text));
            ASSERT_EQ(Tcl_EvalObjEx(testInterp(), cmd, 0), TCL_OK);
            Tcl_DecrRefCount(cmd);
            Tcl_Size len = 0;
            // The bytes belong to the interpreter's result, so they are copied into a Bytes before
            // the next evaluation replaces it.
            unsigned char *dec = Tcl_GetByteArrayFromObj(Tcl_GetObjResult(testInterp()), &len);
            EXPECT_EQ(Bytes(dec, dec + len), in);
            /* And so does ours, when the text is read back as headerless data. */
            Tcl_Obj *obj = textObj(text);
            Tcl_IncrRefCount(obj);
            // None of the encoded texts begins with 'M', nor does any of the inputs, so the reader
            // has no header to go by and must still decode.
            EXPECT_EQ(readAll(obj, 'M', 5), in);
            Tcl_DecrRefCount(obj);
        }
    }
    resetResult();
}

// The cases fix an order of choice. Data beginning with the given character is taken as it stands;
// otherwise base64 that decodes to that character is decoded, up to the first bad character. With
// no header either way, the data is decoded only if all of it could be base64, and is otherwise
// taken unchanged.
TEST(Base, ObjectReaderChoosesHowToTakeTheData) {
    struct Case {
        const char *what;
        Tcl_Obj *obj;
        Bytes expect;
    };
    // In base64 this is TWFn (M a g), AQIA (1 2 0) and /w== (255), the text that several cases
    // below spell in different ways.
    Bytes raw = {'M', 'a', 'g', 1, 2, 0, 255};
    Bytes headerless = {1, 2, 3, 200};
    const Case cases[] = {
        {"bytes beginning with M", bytesObj(raw), raw},
        {"text beginning with M", textObj("Magic=RAW\n"), Bytes({'M', 'a', 'g', 'i', 'c', '=', 'R', 'A', 'W', '\n'})},
        {"base64 of M...", textObj("TWFn\nAQIA/w=="), raw},
        {"base64 with white space", textObj("  TW Fn\r\n AQ IA /w = ="), raw},
        {"base64 as a byte array", bytesObj(Bytes({'T', 'W', 'F', 'n', 'A', 'Q', 'I', 'A', '/', 'w', '=', '='})), raw},
        {"pure byte array without header", bytesObj(headerless), headerless},
        {"base64 text without header", textObj("AQIDyA=="), headerless},
        {"decoding stops at a bad character", textObj("TWFn*AQIA"), Bytes({'M', 'a', 'g'})},
        {"bytes of no header that could be base64", bytesObj(Bytes({'A', 'Q', 'I', 'D'})), Bytes({1, 2, 3})},
        {"bytes of no header that cannot be base64", textObj("AQID*yA=="), Bytes({'A', 'Q', 'I', 'D', '*', 'y', 'A', '=', '='})},
        {"text above 255 is base64 text", textObj("TWFn\xc5\x81" "AQIA"), Bytes({'M', 'a', 'g'})},
        {"empty text", textObj(""), Bytes()},
    };
    for (const Case &c : cases) {
        Tcl_IncrRefCount(c.obj);
        // The piece size must not change the outcome. Each readAll sets up a new handle, so every
        // pass starts again at the beginning of the object.
        for (int piece : {1, 3, 64}) {
            EXPECT_EQ(readAll(c.obj, 'M', piece), c.expect) << c.what << ", pieces of " << piece;
        }
        Tcl_DecrRefCount(c.obj);
    }
}

/* What a headerless reader yields for obj, expecting the given byte count. */
Bytes readHeaderless(Tcl_Obj *obj, Tcl_WideInt expected) {
    DataHandle h;
    baseStubs()->initHeaderlessReader(obj, expected, &h);
    // A single read of at most 64 bytes: longer data shows up as exactly 64, which the test of
    // long runs uses.
    Bytes out(64);
    int n = baseStubs()->readBytes(&h, out.data(), static_cast<int>(out.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

/* The same characters as a byte array, with and without a string form, and as text. */
std::vector<std::pair<const char *, Tcl_Obj *>> everyForm(const Bytes &b) {
    // Asking for the string makes Tcl keep a string form beside the bytes, so the reader meets an
    // object that has both.
    Tcl_Obj *withString = bytesObj(b);
    (void)Tcl_GetString(withString);
    // Each byte becomes the character of the same number, 200 becoming U+00C8, so the text form
    // holds the same values as the byte arrays.
    std::vector<Tcl_UniChar> chars(b.begin(), b.end());
    return {{"byte array", bytesObj(b)}, {"byte array with a string form", withString},
        {"text", Tcl_NewUnicodeObj(chars.data(), static_cast<int>(chars.size()))}};
}

// A byte the decoder does not take makes the data binary. Data made only of base64 characters is
// still binary if its length is exactly the expected one, and is decoded otherwise. The expected
// size only decides this choice: it neither cuts nor pads what is read.
TEST(Base, HeaderlessDataIsTakenByItsContent) {
    struct Case {
        const char *what;
        Bytes data;
        Tcl_WideInt expected;
        Bytes yields;
    };
    // The letters are valid both ways: with 4 bytes expected they stand as they are, with 5
    // expected TRAA decodes to 0x4d 0x10 0x00.
    const Bytes binary = {0, 100, 150, 200}, letters = {'T', 'R', 'A', 'A'};
    const Bytes text = {'M', 'm', 'S', 'W', 'y', 'A', '=', '='}; /* 50 100 150 200 */
    const Bytes spaced = {' ', 'M', 'm', 'S', 'W', '\n', 'y', 'A', '=', '='};
    const Case cases[] = {
        {"bytes, complete", binary, 4, binary},
        {"bytes, short", {0, 100}, 4, {0, 100}},
        {"bytes, long", {0, 100, 150, 200, 7}, 4, {0, 100, 150, 200, 7}},
        {"a byte outside base64 anywhere", {'T', 'R', 'A', 'A', 'T', 'R', '\x01'}, 4,
            {'T', 'R', 'A', 'A', 'T', 'R', 1}},
        {"base64 letters of exactly the size", letters, 4, letters},
        {"base64 letters of another size", letters, 5, {0x4d, 0x10, 0x00}},
        {"base64 text, complete", text, 4, {50, 100, 150, 200}},
        {"base64 text with white space", spaced, 4, {50, 100, 150, 200}},
        {"base64 text, short", {'M', 'm', 'S', 'W'}, 6, {50, 100, 150}},
        {"base64 text, long", text, 2, {50, 100, 150, 200}},
        {"size that cannot be formed", text, -1, {50, 100, 150, 200}},
        {"empty", {}, 4, {}},
    };
    for (const Case &c : cases) {
        // The outcome must depend on the content alone, so the three forms of one case have to
        // give the same bytes.
        for (auto [form, obj] : everyForm(c.data)) {
            Tcl_IncrRefCount(obj);
            EXPECT_EQ(readHeaderless(obj, c.expected), c.yields) << c.what << ", " << form;
            Tcl_DecrRefCount(obj);
        }
    }
    /* A character above 255 makes text: decoding stops there. */
    Tcl_Obj *wide = textObj("MmSW\xc5\x81" "yA==");
    Tcl_IncrRefCount(wide);
    EXPECT_EQ(readHeaderless(wide, 4), Bytes({50, 100, 150}));
    // The text has 9 characters but takes 10 bytes in UTF-8. An expected size equal to that byte
    // count must not make it pass for binary.
    EXPECT_EQ(readHeaderless(wide, 10), Bytes({50, 100, 150}));
    Tcl_DecrRefCount(wide);
}

/*
 * Headerless data is base64 text exactly when every byte is one that the
 * decoder takes: the alphabet, white space and "=".
 */
TEST(Base, HeaderlessTextIsWhatTheDecoderTakes) {
    const std::string textBytes = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
            "0123456789+/= \t\n\r\v\f";
    for (int c = 0; c < 256; c++) {
        bool text = c != 0 && textBytes.find(static_cast<char>(c)) != std::string::npos;
        // Two equal characters carry 6 bits each, 12 in all, too few for a second byte. The size
        // -1 matches no length, so the exact-length rule cannot interfere.
        Tcl_Obj *pair = bytesObj(Bytes(2, static_cast<unsigned char>(c)));
        Tcl_IncrRefCount(pair);
        /* bytes as they stand give both back, base64 at most one */
        EXPECT_EQ(readHeaderless(pair, -1).size() < 2, text) << c;
        Tcl_DecrRefCount(pair);
    }
    /* a byte that is no text, at any place of a long run */
    Bytes run(300, 'A');
    // With the '*' at 0, 63 or 64, decoding would stop after at most 0, 47 or 48 bytes, so a full
    // 64 there means that the run was taken unchanged.
    for (std::size_t at : {0, 63, 64, 299}) {
        run[at] = '*';
        Tcl_Obj *obj = bytesObj(run);
        Tcl_IncrRefCount(obj);
        EXPECT_EQ(readHeaderless(obj, -1).size(), 64u) << "a '*' at " << at;
        Tcl_DecrRefCount(obj);
        // Puts the letter back so that each pass has one bad byte only.
        run[at] = 'A';
    }
}

TEST(Base, ChannelHandlesAndOutputChannel) {
    const QuorixStubs *s = baseStubs();
    std::string path = ::testing::TempDir() + "quorix_base_channel.bin";
    Tcl_Channel out = s->openOutputChannel(testInterp(), path.c_str(), 0644);
    ASSERT_NE(out, nullptr);
    DataHandle h;
    h.data = out;
    // No init function is called for a channel: the caller sets the data and mode itself.
    h.mode = HANDLE_MODE_CHANNEL;
    // Values that a text channel could alter: line ends by translation, 26 as an end-of-file
    // character, 255 by encoding. No option is set on the output channel here, so
    // openOutputChannel must have made it binary.
    const unsigned char bytes[] = {'\n', '\r', 0, 26, 255};
    EXPECT_EQ(s->writeBytes(&h, bytes, 5), 5);
    s->putByte('\n', &h);
    // Closing flushes what the channel has buffered, so it must come before the file is read back.
    ASSERT_EQ(Tcl_Close(testInterp(), out), TCL_OK);

    Tcl_Channel in = Tcl_OpenFileChannel(testInterp(), path.c_str(), "r", 0);
    ASSERT_NE(in, nullptr);
    Tcl_SetChannelOption(nullptr, in, "-translation", "binary");
    h.data = in;
    unsigned char back[10];
    EXPECT_EQ(s->readBytes(&h, back, 10), 6); /* binary: bytes unchanged */
    EXPECT_EQ(Bytes(back, back + 6), Bytes({'\n', '\r', 0, 26, 255, '\n'}));
    // The end of the file gives 0 rather than a negative count; readAll uses the count as an
    // offset and relies on this.
    EXPECT_EQ(s->readBytes(&h, back, 1), 0);
    Tcl_Close(nullptr, in);
    std::remove(path.c_str());

    // Emptied first, so that the message found below can only come from the failed open.
    resetResult();
    EXPECT_EQ(s->openOutputChannel(testInterp(), "/nonexistent/dir/x.raw", 0644), nullptr);
    EXPECT_NE(resultText().find("no such file or directory"), std::string::npos) << resultText();
    resetResult();
}

TEST(Base, SplitFormatList) {
    const QuorixStubs *s = baseStubs();
    // Starts at -1 so that the 0 below shows the call stored a count. A null list is valid and has
    // no elements.
    Tcl_Size count = -1;
    Tcl_Obj **elems = nullptr;
    EXPECT_EQ(s->splitFormatList(testInterp(), nullptr, &count, &elems), TCL_OK);
    EXPECT_EQ(count, 0);

    Tcl_Obj *list = textObj("raw -width 10");
    Tcl_IncrRefCount(list);
    EXPECT_EQ(s->splitFormatList(testInterp(), list, &count, &elems), TCL_OK);
    ASSERT_EQ(count, 3);
    // The elements are looked at while the list is still held, since no reference to them is taken
    // here.
    EXPECT_STREQ(Tcl_GetString(elems[1]), "-width");
    Tcl_DecrRefCount(list);

    Tcl_Obj *bad = textObj("raw {-width");
    Tcl_IncrRefCount(bad);
    resetResult();
    EXPECT_EQ(s->splitFormatList(testInterp(), bad, &count, &elems), TCL_ERROR);
    EXPECT_EQ(resultText(), "unmatched open brace in list");
    Tcl_DecrRefCount(bad);
    resetResult();
}

TEST(Base, ArgumentAdaptersPutTheInterpreterFirst) {
    const QuorixStubs *s = baseStubs();
    int v[6];
    void *a[6] = {&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]};
    // The adapter gets the address of each argument and rotates the values: v0 to v5 become v5,
    // v0, v1, v2, v3, v4. The pointers serve only as marks to follow.
    s->adaptChanMatchArgs(&a[0], &a[1], &a[2], &a[3], &a[4], &a[5]);
    EXPECT_EQ(a[0], &v[5]);
    for (int i = 1; i < 6; ++i) EXPECT_EQ(a[i], &v[i - 1]);

    void *b[5] = {&v[0], &v[1], &v[2], &v[3], &v[4]};
    s->adaptObjMatchArgs(&b[0], &b[1], &b[2], &b[3], &b[4]);
    EXPECT_EQ(b[0], &v[4]);
    for (int i = 1; i < 5; ++i) EXPECT_EQ(b[i], &v[i - 1]);

    // Left uninitialised on purpose: the adapter has to initialise it, which the length check and
    // the free below depend on.
    Tcl_DString local;
    void *c[4] = {&v[0], &v[1], &v[2], nullptr};
    // Here nothing rotates: the string is inserted as the second argument and the later ones move
    // up, so v0, v1, v2, null become v0, &local, v1, v2.
    s->adaptStringWriteArgs(&local, &c[0], &c[1], &c[2], &c[3]);
    EXPECT_EQ(c[0], &v[0]);
    EXPECT_EQ(c[1], &local);
    EXPECT_EQ(c[2], &v[1]);
    EXPECT_EQ(c[3], &v[2]);
    EXPECT_EQ(Tcl_DStringLength(&local), 0);
    Tcl_DStringFree(&local);
}
