#include "qkit.h"
#include "record_check.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <unicode/uclean.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

namespace {

using qirotest::ExpectRecord;
using qirotest::kUntouched;
using qirotest::MarkRecord;

TEST(UnicodeUTF8StrUpper, FullCaseMappingAndTooSmallBuffers)
{
    struct Case {
        const char *src;
        int cbDst;
        int result;
        const char *dst;
    } cases[] = {
        {"", 10, 0, ""},
        {"stra\xc3\x9f" "e", 64, 7, "STRASSE"},  // sharp s becomes two letters
        {"\xef\xac\x83", 64, 3, "FFI"},          // the ligature ffi
        {"\xce\x90", 64, 6, "\xce\x99\xcc\x88\xcc\x81"},  // one letter, three code points
        {"d\xc3\xa9j\xc3\xa0 vu 42!", 64, 13, "D\xc3\x89J\xc3\x80 VU 42!"},
        {"abc", 4, 3, "ABC"},
        {"abc", 3, 3, ""},                       // one byte short: "" and the needed length
        {"stra\xc3\x9f" "e", 7, 7, ""},          // fits the source, not the result
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.src);
        char dst[64];
        memset(dst, 'x', sizeof(dst));
        MarkRecord();
        EXPECT_EQ(c.result, QKITUnicodeUTF8StrUpper(c.src, dst, c.cbDst));
        EXPECT_STREQ(c.dst, dst);
        ExpectRecord(kUntouched, "untouched");
    }
}

TEST(UnicodeUTF8StrUpper, SizeQueryAndInPlace)
{
    EXPECT_EQ(0, QKITUnicodeUTF8StrUpper("", nullptr, 0));
    EXPECT_EQ(7, QKITUnicodeUTF8StrUpper("stra\xc3\x9f" "e", nullptr, 0));

    char untouched[] = "keep";
    EXPECT_EQ(3, QKITUnicodeUTF8StrUpper("abc", untouched, 0));
    EXPECT_STREQ("keep", untouched);

    char buf[16] = "gr\xc3\xbc\xc3\x9f";
    EXPECT_EQ(6, QKITUnicodeUTF8StrUpper(buf, buf, sizeof(buf)));
    EXPECT_STREQ("GR\xc3\x9cSS", buf);
}

TEST(UnicodeUTF8StrUpper, BadArgumentsAndInvalidUtf8)
{
    char dst[16];
    struct Case {
        const char *src;
        char *dst;
        int cbDst;
        int code;
    } cases[] = {
        {nullptr, dst, 16, QKIT_ERR_BAD_PARAMETERS},
        {"a", dst, -1, QKIT_ERR_BAD_PARAMETERS},
        {"a", nullptr, 5, QKIT_ERR_BAD_PARAMETERS},
        {"\xff", dst, 16, QKIT_ERR_UNICODE},
        {"ab\xc3", dst, 16, QKIT_ERR_UNICODE},          // cut off in a sequence
        {"\xc0\xaf", dst, 16, QKIT_ERR_UNICODE},        // overlong form of '/'
        {"\xed\xa0\x80", dst, 16, QKIT_ERR_UNICODE},    // a surrogate
        {"\xf4\x90\x80\x80", nullptr, 0, QKIT_ERR_UNICODE},  // beyond U+10FFFF
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.src ? c.src : "(null)");
        MarkRecord();
        EXPECT_EQ(-1, QKITUnicodeUTF8StrUpper(c.src, c.dst, c.cbDst));
        ExpectRecord(c.code, "unicode_utf8str_upper.cpp");
    }
}

// A malloc'd, terminated UTF-16 copy of a UTF-8 text.
UChar *Utf16(const char *sz, int cchExtra = 0)
{
    int32_t len = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(nullptr, 0, &len, sz, -1, &status);
    UChar *p = (UChar *)malloc((len + 1 + cchExtra) * sizeof(UChar));
    status = U_ZERO_ERROR;
    u_strFromUTF8(p, len + 1, nullptr, sz, -1, &status);
    return p;
}

std::string Utf8(const UChar *p)
{
    char buf[256];
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(buf, sizeof(buf), nullptr, p, -1, &status);
    return U_SUCCESS(status) ? buf : "<invalid>";
}

TEST(UnicodeUTF16StrUpper, GrowsTheBufferWhenTheResultIsLonger)
{
    struct Case {
        const char *src;
        int cchDst;
        int result;
        const char *upper;
    } cases[] = {
        {"\xce\x90", 3, 3, "\xce\x99\xcc\x88\xcc\x81"},  // 1 unit becomes 3
        {"\xc3\x9f", 1, 2, "SS"},
        {"abc", 3, 3, "ABC"},                            // no room for the terminator
        {"abc", 4, 3, "ABC"},
        {"", 1, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.src);
        UChar *src = Utf16(c.src);
        UChar *dst = (UChar *)malloc(c.cchDst * sizeof(UChar));
        EXPECT_EQ(c.result, QKITUnicodeUTF16StrUpper(src, &dst, c.cchDst));
        // Reading up to the terminator under ASan proves the buffer is big enough.
        EXPECT_EQ(c.result, u_strlen(dst));
        EXPECT_EQ(c.upper, Utf8(dst));
        free(dst);
        free(src);
    }
}

TEST(UnicodeUTF16StrUpper, BadArguments)
{
    UChar *src = Utf16("abc", 8);
    UChar *dst = (UChar *)malloc(8 * sizeof(UChar));
    UChar *none = nullptr;
    struct Case {
        const UChar *src;
        UChar **ppDst;
        int cchDst;
    } cases[] = {
        {nullptr, &dst, 8}, {src, nullptr, 8}, {src, &none, 8},
        {src, &dst, 0},     {src, &dst, -4},
        {src, &src, 12},    {src + 1, &src, 12},  // source inside the buffer that may move
    };
    for (const Case &c : cases) {
        MarkRecord();
        EXPECT_EQ(-1, QKITUnicodeUTF16StrUpper(c.src, c.ppDst, c.cchDst));
        ExpectRecord(QKIT_ERR_BAD_PARAMETERS, "unicode_utf16str_upper.cpp");
    }
    EXPECT_EQ("abc", Utf8(src));
    free(dst);
    free(src);
}

TEST(UnicodeUTF8StrCaseCmp, OrdersUpperCasedTextByTheRootCollator)
{
    struct Case {
        const char *a;
        const char *b;
        int result;
    } cases[] = {
        {"abc", "ABC", 0},
        {"a", "B", -1},
        {"b", "A", 1},
        {"stra\xc3\x9f" "e", "STRASSE", 0},
        {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", 0},
        {"", "", 0},
        {"", "a", -1},
        {"e", "\xc3\xa9", -1},    // accents still order
        {"item10", "item9", -1},  // no numeric ordering
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " <> " + c.b);
        EXPECT_EQ(c.result, QKITUnicodeUTF8StrCaseCmp(c.a, c.b));
    }
}

TEST(UnicodeUTF8StrCaseCmp, ErrorsGiveMinusTwo)
{
    struct Case {
        const char *a;
        const char *b;
        int code;
    } cases[] = {
        {nullptr, "a", QKIT_ERR_BAD_PARAMETERS},
        {"a", nullptr, QKIT_ERR_BAD_PARAMETERS},
        {"\xff", "a", QKIT_ERR_UNICODE},
        {"a", "b\xe2\x82", QKIT_ERR_UNICODE},
    };
    for (const Case &c : cases) {
        MarkRecord();
        EXPECT_EQ(-2, QKITUnicodeUTF8StrCaseCmp(c.a, c.b));
        ExpectRecord(c.code, "unicode_utf8str_case_cmp.cpp");
    }
}

TEST(UnicodeOpenCollator, OpensOnceAndKeepsIt)
{
    UCollator *pFirst = QKITUnicodeOpenCollator();
    ASSERT_NE(nullptr, pFirst);
    EXPECT_EQ(0, QKITUnicodeUTF8StrCaseCmp("x", "X"));
    EXPECT_EQ(pFirst, QKITUnicodeOpenCollator());
}

// ICU's allocations fail while this is set.
bool gFailIcuAlloc = false;
void *IcuAlloc(const void *, size_t cb) { return gFailIcuAlloc ? nullptr : malloc(cb); }
void *IcuRealloc(const void *, void *p, size_t cb) { return gFailIcuAlloc ? nullptr : realloc(p, cb); }
void IcuFree(const void *, void *p) { free(p); }

TEST(UnicodeOpenCollator, RetriesAfterAFailedOpen)
{
    // A fresh process, so that the collator cache starts empty.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            UErrorCode status = U_ZERO_ERROR;
            u_setMemoryFunctions(nullptr, IcuAlloc, IcuRealloc, IcuFree, &status);
            // Load the root data first: ICU would remember a failed load.
            UCollator *pWarm = ucol_open("", &status);
            ucol_close(pWarm);
            if (U_FAILURE(status))
                _exit(10);

            gFailIcuAlloc = true;
            MarkRecord();
            if (QKITUnicodeOpenCollator() != nullptr)
                _exit(11);
            if (QKITErrGet() != QKIT_ERR_OPEN_FAILED ||
                strcmp(QKITErrFileGet(), "unicode_open_collator.cpp") != 0)
                _exit(12);
            if (QKITUnicodeUTF8StrCaseCmp("a", "A") != -2)
                _exit(13);

            gFailIcuAlloc = false;
            UCollator *pColl = QKITUnicodeOpenCollator();
            if (pColl == nullptr || QKITUnicodeUTF8StrCaseCmp("a", "A") != 0 ||
                QKITUnicodeOpenCollator() != pColl)
                _exit(14);
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
