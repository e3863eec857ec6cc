#include "qkit.h"
#include "record_check.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

using qirotest::ExpectRecord;
using qirotest::MarkRecord;
using Strings = std::vector<std::string>;

Strings AllSep(const char *text, const char *delims, bool *pCursorNull)
{
    std::string buf = text;
    char *cursor = &buf[0];
    Strings toks;
    while (char *tok = QKITStrSep(&cursor, delims))
        toks.push_back(tok);
    *pCursorNull = cursor == nullptr;
    return toks;
}

TEST(StrSep, SkipsEmptyTokens)
{
    struct Case {
        const char *text;
        const char *delims;
        Strings toks;
    } cases[] = {
        {"a,,b", ",", {"a", "b"}},
        {",a,b,", ",", {"a", "b"}},
        {",,,", ",", {}},
        {"", ",", {}},
        {"whole", ",", {"whole"}},
        {"k=v;w", "=;", {"k", "v", "w"}},
        {"a b", "", {"a b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        bool bCursorNull = false;
        EXPECT_EQ(c.toks, AllSep(c.text, c.delims, &bCursorNull));
        EXPECT_TRUE(bCursorNull);
    }
}

TEST(StrSep, CutsInPlaceAndStopsOnNull)
{
    char buf[] = "key=value=more";
    char *cursor = buf;
    EXPECT_EQ(buf, QKITStrSep(&cursor, "="));
    EXPECT_STREQ("key", buf);
    EXPECT_EQ(buf + 4, cursor);

    MarkRecord();
    char *none = nullptr;
    EXPECT_EQ(nullptr, QKITStrSep(nullptr, "="));
    EXPECT_EQ(nullptr, QKITStrSep(&none, "="));
    EXPECT_EQ(nullptr, QKITStrSep(&cursor, nullptr));
    EXPECT_EQ(buf + 4, cursor);
    ExpectRecord(qirotest::kUntouched, "untouched");
}

TEST(StrTok, AppendsTokensToTheList)
{
    QKIT_LIST *list = QKITListAlloc(0);
    ASSERT_EQ(0, QKITListAppend(&list, "earlier"));
    EXPECT_EQ(2, QKITStrTok(" a  b ", " ", &list));
    EXPECT_EQ(0, QKITStrTok("", " ", &list));
    EXPECT_EQ(0, QKITStrTok(" \t ", " \t", &list));
    // The text is copied before it is cut: an item of the list itself may
    // be split, even while the list grows.
    std::string many;
    for (int i = 0; i < 200; i++)
        many += "tok" + std::to_string(i) + " ";
    ASSERT_EQ(3, QKITListAppend(&list, many.c_str()));
    QKIT_LIST *before = list;
    EXPECT_EQ(200, QKITStrTok(QKITListGet(list, 3), " ", &list));
    EXPECT_NE(before, list);
    ASSERT_EQ(204, list->nItem);
    EXPECT_STREQ("earlier", QKITListGet(list, 0));
    EXPECT_STREQ("a", QKITListGet(list, 1));
    EXPECT_STREQ("b", QKITListGet(list, 2));
    EXPECT_EQ(many, QKITListGet(list, 3));
    EXPECT_STREQ("tok0", QKITListGet(list, 4));
    EXPECT_STREQ("tok199", QKITListGet(list, 203));
    QKITListFree(list);
}

TEST(StrTok, BadArguments)
{
    QKIT_LIST *list = QKITListAlloc(0);
    QKIT_LIST *none = nullptr;
    struct Case {
        const char *str;
        const char *delims;
        QKIT_LIST **ppList;
    } cases[] = {
        {nullptr, " ", &list}, {"a", nullptr, &list}, {"a", " ", nullptr}, {"a", " ", &none},
    };
    for (const Case &c : cases) {
        MarkRecord();
        EXPECT_EQ(-1, QKITStrTok(c.str, c.delims, c.ppList));
        ExpectRecord(QKIT_ERR_BAD_PARAMETERS, "string_tok.cpp");
    }
    EXPECT_EQ(0, list->nItem);
    QKITListFree(list);
}

TEST(StrTrimSpace, BlanksAndOnePairOfQuotes)
{
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"\t\"x \"\r\n", "x "},
        {"  plain  ", "plain"},
        {"\"\"", ""},
        {"\"", "\""},
        {"\"a", "\"a"},
        {"a\"", "a\""},
        {"\"\"q\"\"", "\"q\""},         // only one pair
        {" \t\r\n ", ""},
        {"", ""},
        {"\va\f", "\va\f"},             // vertical tab and form feed are no blanks
        {"\" in \" out", "\" in \" out"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        int len = (int)strlen(c.out);
        std::string inPlace = c.in;
        EXPECT_EQ(len, QKITStrTrimSpace(&inPlace[0], nullptr));
        EXPECT_STREQ(c.out, inPlace.c_str());

        std::string same = c.in;
        EXPECT_EQ(len, QKITStrTrimSpace(&same[0], &same[0]));
        EXPECT_STREQ(c.out, same.c_str());

        std::string src = c.in;
        char dst[32];
        memset(dst, 'x', sizeof(dst));
        EXPECT_EQ(len, QKITStrTrimSpace(&src[0], dst));
        EXPECT_STREQ(c.out, dst);
        EXPECT_EQ(c.in, src);
    }
}

TEST(StrTrimSpace, OverlappingDestination)
{
    // Before the source is fine: the result moves down.
    char buf[32] = "....  \"ab\"  ";
    EXPECT_EQ(2, QKITStrTrimSpace(buf + 4, buf + 1));
    EXPECT_STREQ("ab", buf + 1);

    char src[] = "  abc  ";
    struct Case {
        char *str;
        char *dst;
    } cases[] = {
        {nullptr, src},
        {src, src + 1},
        {src, src + 4},
        {src, src + strlen(src)},  // the terminator
    };
    for (const Case &c : cases) {
        MarkRecord();
        EXPECT_EQ(-1, QKITStrTrimSpace(c.str, c.dst));
        ExpectRecord(QKIT_ERR_BAD_PARAMETERS, "string_trim_space.cpp");
    }
    EXPECT_STREQ("  abc  ", src);
}

} // namespace
