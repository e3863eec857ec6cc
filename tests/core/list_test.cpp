#include "qkit.h"
#include "log_capture.h"
#include "record_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits.h>
#include <stddef.h>
#include <string.h>
#include <syslog.h>

#include <string>
#include <vector>

namespace {

using qirotest::ExpectRecord;
using qirotest::kUntouched;
using qirotest::MarkRecord;

const int kHeader = (int)offsetof(QKIT_LIST, items);
const int kSlot = (int)sizeof(char *);

// Owns a list for a test; Items() reads it back as plain strings.
struct List {
    QKIT_LIST *p;
    explicit List(int cb = 0) : p(QKITListAlloc(cb)) {}
    ~List() { QKITListFree(p); }
    std::vector<std::string> Items() const
    {
        std::vector<std::string> v;
        for (int i = 0; i < p->nItem; i++)
            v.push_back(QKITListGet(p, i));
        return v;
    }
    char *Block() const { return (char *)p; }
};

using Strings = std::vector<std::string>;

TEST(ListAlloc, BlockSizeAndHeader)
{
    // The header's fields and their order are part of the list's contract.
    EXPECT_EQ(0u, offsetof(QKIT_LIST, cbAlloc));
    EXPECT_EQ(4u, offsetof(QKIT_LIST, nItem));
    EXPECT_EQ(8u, offsetof(QKIT_LIST, cbFree));
    EXPECT_EQ(12u, offsetof(QKIT_LIST, sortMode));
    EXPECT_LT(offsetof(QKIT_LIST, sortMode), offsetof(QKIT_LIST, pStrBottom));
    EXPECT_LT(offsetof(QKIT_LIST, pStrBottom), offsetof(QKIT_LIST, pEmpty));
    EXPECT_EQ(offsetof(QKIT_LIST, pEmpty) + sizeof(char *), offsetof(QKIT_LIST, items));

    struct Case {
        int cb;
        int cbAlloc;
    } cases[] = {{0, 512}, {-5, 512}, {INT_MIN, 512}, {511, 512}, {512, 512}, {600, 600}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cb);
        List l(c.cb);
        ASSERT_NE(nullptr, l.p);
        EXPECT_EQ(c.cbAlloc, l.p->cbAlloc);
        EXPECT_EQ(0, l.p->nItem);
        EXPECT_EQ(c.cbAlloc - kHeader, l.p->cbFree);
        EXPECT_EQ(QKIT_LIST_UNSORTED, l.p->sortMode);
        EXPECT_EQ(l.Block() + c.cbAlloc, l.p->pStrBottom);
        EXPECT_EQ(l.Block() + c.cbAlloc - 1, l.p->pEmpty);
        EXPECT_EQ('\0', *l.p->pEmpty);
    }
}

TEST(ListInsert, StringsGrowDownFromTheEndOfTheBlock)
{
    List l;
    ASSERT_EQ(0, QKITListAppend(&l.p, "ab"));
    ASSERT_EQ(1, QKITListAppend(&l.p, "c"));
    // The first string ends at the last byte: its terminator is pEmpty.
    EXPECT_EQ(l.Block() + 512 - 3, l.p->items[0]);
    EXPECT_EQ(l.p->pEmpty, l.p->items[0] + 2);
    EXPECT_EQ(l.p->items[0] - 2, l.p->items[1]);
    EXPECT_EQ(l.p->items[1], l.p->pStrBottom);
    EXPECT_EQ(l.p->pStrBottom - (char *)&l.p->items[2], l.p->cbFree);
    EXPECT_EQ(512 - kHeader - 2 * kSlot - 5, l.p->cbFree);
}

TEST(ListInsert, PositionsAppendAndPrepend)
{
    List l;
    EXPECT_EQ(0, QKITListAppend(&l.p, "b"));
    EXPECT_EQ(0, QKITListPrepend(&l.p, "a"));
    EXPECT_EQ(2, QKITListAppend(&l.p, "d"));
    EXPECT_EQ(2, QKITListInsert(&l.p, 2, "c"));
    EXPECT_EQ(4, QKITListInsert(&l.p, 4, "e"));
    EXPECT_EQ(5, QKITListAppend(&l.p, ""));
    EXPECT_EQ((Strings{"a", "b", "c", "d", "e", ""}), l.Items());
}

TEST(ListInsert, PastTheEndLeavesGapSlots)
{
    List l;
    EXPECT_EQ(3, QKITListInsert(&l.p, 3, "x"));
    EXPECT_EQ((Strings{"", "", "", "x"}), l.Items());
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(l.p->pEmpty, l.p->items[i]);
    EXPECT_EQ(512 - kHeader - 4 * kSlot - 2, l.p->cbFree);
    EXPECT_EQ(-1, QKITListFind(l.p, ""));
    EXPECT_EQ(3, QKITListFind(l.p, "x"));
}

// Gap slots, live strings and the dead bytes of a removed one.
void FillMixed(QKIT_LIST **pp)
{
    ASSERT_EQ(2, QKITListInsert(pp, 2, "x"));
    ASSERT_EQ(3, QKITListAppend(pp, "dead"));
    ASSERT_STREQ("dead", QKITListRemoveTail(*pp));
}

TEST(ListInsert, ExactFitStaysAndOneByteMoreDoublesAndCompacts)
{
    List fit, grow;
    FillMixed(&fit.p);
    FillMixed(&grow.p);
    // A string whose bytes and slot need exactly cbFree.
    std::string exact(fit.p->cbFree - kSlot - 1, 'f');
    QKIT_LIST *before = fit.p;
    ASSERT_EQ(3, QKITListAppend(&fit.p, exact.c_str()));
    EXPECT_EQ(before, fit.p);
    EXPECT_EQ(0, fit.p->cbFree);
    EXPECT_EQ((Strings{"", "", "x", exact}), fit.Items());

    std::string more = exact + "m";
    before = grow.p;
    ASSERT_EQ(3, QKITListAppend(&grow.p, more.c_str()));
    EXPECT_NE(before, grow.p);
    EXPECT_EQ(1024, grow.p->cbAlloc);
    EXPECT_EQ((Strings{"", "", "x", more}), grow.Items());
    // Only live strings were carried over; the gap slots share the new pEmpty.
    EXPECT_EQ(1024 - kHeader - 4 * kSlot - 2 - (int)more.size() - 1, grow.p->cbFree);
    EXPECT_EQ(grow.p->pEmpty, grow.p->items[0]);
    EXPECT_EQ(grow.p->pEmpty, grow.p->items[1]);
    EXPECT_EQ(grow.p->pStrBottom - (char *)&grow.p->items[4], grow.p->cbFree);
}

TEST(ListInsert, LongStringDoublesUntilItFits)
{
    List l;
    std::string big(3000, 'b');
    ASSERT_EQ(0, QKITListAppend(&l.p, "small"));
    ASSERT_EQ(1, QKITListAppend(&l.p, big.c_str()));
    EXPECT_EQ(4096, l.p->cbAlloc);
    EXPECT_EQ((Strings{"small", big}), l.Items());
}

// A string that lives in the list itself, as an item or as the dead bytes
// of a removed one, must survive the growth that frees its block.
TEST(ListInsert, StringFromTheSameListSurvivesGrowth)
{
    for (bool bRemoved : {false, true}) {
        SCOPED_TRACE(bRemoved ? "removed item" : "live item");
        List l;
        std::string item(100, 'i');
        while (l.p->cbFree >= (int)item.size() + 1 + kSlot)
            ASSERT_GE(QKITListAppend(&l.p, (item + std::to_string(l.p->nItem % 10)).c_str()), 0);
        const char *src = bRemoved ? QKITListRemoveTail(l.p) : QKITListGet(l.p, 1);
        std::string want = src;
        std::vector<std::string> items = l.Items();
        items.insert(items.begin(), want);
        QKIT_LIST *before = l.p;

        ASSERT_EQ(0, QKITListInsert(&l.p, 0, src));
        EXPECT_NE(before, l.p);
        EXPECT_EQ(items, l.Items());
    }
}

TEST(ListInsert, BadArgumentsAndImpossibleSizes)
{
    List l;
    ASSERT_EQ(0, QKITListAppend(&l.p, "keep"));
    QKIT_LIST *none = nullptr;
    struct Case {
        QKIT_LIST **pp;
        int idx;
        const char *str;
    } cases[] = {
        {nullptr, 0, "a"},
        {&none, 0, "a"},
        {&l.p, 0, nullptr},
        {&l.p, -1, "a"},
        {&l.p, INT_MIN, "a"},
        {&l.p, INT_MAX, "a"},          // slot count beyond any block
        {&l.p, INT_MAX / 8, "a"},
        {&l.p, 1 << 28, "a"},          // 2 GiB of slots
    };
    QKIT_LIST *before = l.p;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.idx);
        MarkRecord();
        EXPECT_EQ(-1, QKITListInsert(c.pp, c.idx, c.str));
        ExpectRecord(QKIT_ERR_BAD_PARAMETERS, "list_insert.cpp");
    }
    EXPECT_EQ(before, l.p);
    EXPECT_EQ((Strings{"keep"}), l.Items());

    for (QKIT_LIST **pp : {(QKIT_LIST **)nullptr, &none}) {
        MarkRecord();
        EXPECT_EQ(-1, QKITListAppend(pp, "a"));
        ExpectRecord(QKIT_ERR_BAD_PARAMETERS, "list_insert.cpp");
        MarkRecord();
        EXPECT_EQ(-1, QKITListPrepend(pp, "a"));
        ExpectRecord(QKIT_ERR_BAD_PARAMETERS, "list_insert.cpp");
    }
}

TEST(ListGet, OutsideTheList)
{
    List l;
    ASSERT_EQ(0, QKITListAppend(&l.p, "a"));
    struct Case {
        const QKIT_LIST *list;
        int idx;
    } cases[] = {{nullptr, 0}, {l.p, -1}, {l.p, 1}, {l.p, INT_MAX}};
    for (const Case &c : cases) {
        MarkRecord();
        EXPECT_EQ(nullptr, QKITListGet(c.list, c.idx));
        ExpectRecord(QKIT_ERR_BAD_PARAMETERS, "list_get.cpp");
    }
}

TEST(ListRemove, TakesSlotsAndKeepsStringBytes)
{
    List l;
    for (const char *s : {"a", "b", "c", "d"})
        ASSERT_GE(QKITListAppend(&l.p, s), 0);
    int cbFree = l.p->cbFree;
    const char *b = QKITListRemove(l.p, 1);
    EXPECT_STREQ("b", b);
    EXPECT_EQ(cbFree + kSlot, l.p->cbFree);
    EXPECT_STREQ("a", QKITListRemoveHead(l.p));
    EXPECT_STREQ("d", QKITListRemoveTail(l.p));
    EXPECT_EQ((Strings{"c"}), l.Items());

    // Insertions that do not grow the block leave removed strings readable.
    QKIT_LIST *before = l.p;
    for (const char *s : {"x", "y", "z"})
        ASSERT_GE(QKITListAppend(&l.p, s), 0);
    ASSERT_EQ(before, l.p);
    EXPECT_STREQ("b", b);
}

TEST(ListRemove, OutsideTheList)
{
    List empty, one;
    ASSERT_EQ(0, QKITListAppend(&one.p, "a"));
    struct Case {
        const char *(*fn)(QKIT_LIST *);
        QKIT_LIST *list;
    } ends[] = {
        {QKITListRemoveHead, nullptr}, {QKITListRemoveHead, empty.p},
        {QKITListRemoveTail, nullptr}, {QKITListRemoveTail, empty.p},
    };
    for (const Case &c : ends) {
        MarkRecord();
        EXPECT_EQ(nullptr, c.fn(c.list));
        ExpectRecord(QKIT_ERR_BAD_PARAMETERS, "list_remove.cpp");
    }
    for (int idx : {-1, 1, 0}) {
        QKIT_LIST *list = idx == 0 ? empty.p : one.p;
        MarkRecord();
        EXPECT_EQ(nullptr, QKITListRemove(list, idx));
        ExpectRecord(QKIT_ERR_BAD_PARAMETERS, "list_remove.cpp");
    }
    EXPECT_EQ((Strings{"a"}), one.Items());
}

TEST(ListClear, KeepsBlockAndMode)
{
    List l;
    l.p->sortMode = QKIT_LIST_SORTED;
    std::string big(2000, 'c');
    ASSERT_EQ(0, QKITListAppend(&l.p, big.c_str()));
    QKIT_LIST *block = l.p;
    QKITListClear(l.p);
    QKITListClear(nullptr);
    EXPECT_EQ(block, l.p);
    EXPECT_EQ(0, l.p->nItem);
    EXPECT_EQ(l.p->cbAlloc - kHeader, l.p->cbFree);
    EXPECT_EQ(l.Block() + l.p->cbAlloc, l.p->pStrBottom);
    EXPECT_EQ(QKIT_LIST_SORTED, l.p->sortMode);
    ASSERT_EQ(0, QKITListAppend(&l.p, "b"));
    ASSERT_EQ(0, QKITListAppend(&l.p, "a"));
    EXPECT_EQ((Strings{"a", "b"}), l.Items());
}

TEST(ListSorted, InsertionKeepsOrderInBothModes)
{
    struct Case {
        int mode;
        Strings in;
        Strings out;
        int secondB;  // index where a further "b" lands
    } cases[] = {
        {QKIT_LIST_SORTED, {"b", "a", "c"}, {"a", "b", "c"}, 1},
        {QKIT_LIST_SORTED, {"B", "a", "C", "b"}, {"B", "C", "a", "b"}, 3},
        {QKIT_LIST_SORTED_NOCASE, {"b", "A", "c", "B", "\xc3\xa9", "E"},
         {"A", "B", "b", "c", "E", "\xc3\xa9"}, 2},  // meets the equal "b" first
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        List l;
        l.p->sortMode = c.mode;
        for (const std::string &s : c.in)
            ASSERT_GE(QKITListInsert(&l.p, 99, s.c_str()), 0);
        EXPECT_EQ(c.out, l.Items());
        EXPECT_EQ(c.secondB, QKITListAppend(&l.p, "b"));
    }
}

TEST(ListSorted, SortedModeSurvivesGrowth)
{
    List l;
    l.p->sortMode = QKIT_LIST_SORTED;
    std::vector<std::string> want;
    for (int i = 99; i >= 0; i--) {
        std::string s = "k" + std::to_string(i);
        want.push_back(s);
        ASSERT_GE(QKITListAppend(&l.p, s.c_str()), 0);
    }
    std::sort(want.begin(), want.end());
    EXPECT_GT(l.p->cbAlloc, 512);
    EXPECT_EQ(QKIT_LIST_SORTED, l.p->sortMode);
    EXPECT_EQ(want, l.Items());
    EXPECT_EQ(std::find(want.begin(), want.end(), "k42") - want.begin(), QKITListFind(l.p, "k42"));
    EXPECT_EQ(-1, QKITListFind(l.p, "k100"));
}

TEST(ListFind, FirstEqualItemOrMinusOne)
{
    List l;
    for (const char *s : {"a", "b", "a", "B"})
        ASSERT_GE(QKITListAppend(&l.p, s), 0);
    MarkRecord();
    EXPECT_EQ(0, QKITListFind(l.p, "a"));
    EXPECT_EQ(3, QKITListFind(l.p, "B"));
    EXPECT_EQ(-1, QKITListFind(l.p, "c"));
    EXPECT_EQ(-1, QKITListFind(l.p, ""));
    ExpectRecord(kUntouched, "untouched");

    List nocase;
    nocase.p->sortMode = QKIT_LIST_SORTED_NOCASE;
    struct Case {
        const QKIT_LIST *list;
        const char *str;
    } cases[] = {{nullptr, "a"}, {l.p, nullptr}, {nocase.p, "a"}};
    for (const Case &c : cases) {
        MarkRecord();
        EXPECT_EQ(-1, QKITListFind(c.list, c.str));
        ExpectRecord(QKIT_ERR_BAD_PARAMETERS, "list_find.cpp");
    }
}

TEST(ListBinarySearch, IndexOrEncodedInsertionPoint)
{
    List l;
    for (const char *s : {"b", "d", "f"})
        ASSERT_GE(QKITListAppend(&l.p, s), 0);
    struct Case {
        int last, first;
        const char *str;
        int result;
    } cases[] = {
        {-1, 0, "a", -1},  // empty range: insertion point 0
        {2, 0, "d", 1}, {2, 0, "a", -1}, {2, 0, "c", -2}, {2, 0, "g", -4},
        {0, 0, "f", -2},   // f lies outside the range 0..0
        {2, 1, "b", -2},   // and b outside 1..2
        {-5, 0, "b", -1},  // last below first: nothing searched
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.str) + " in " + std::to_string(c.first) + ".." + std::to_string(c.last));
        EXPECT_EQ(c.result, QKITListBinarySearch(l.p, c.last, c.first, c.str, 0));
    }
    EXPECT_EQ(1, QKITListBinarySearch(l.p, 2, 0, "D", 1));
    // Invalid UTF-8 fails the comparison: the search stops where it stands.
    EXPECT_EQ(-1, QKITListBinarySearch(l.p, 2, 0, "\xff", 1));

    struct Bad {
        const QKIT_LIST *list;
        int last, first;
        const char *str;
    } bad[] = {{nullptr, 0, 0, "b"}, {l.p, 2, 0, nullptr}, {l.p, 3, 0, "b"}, {l.p, 2, -1, "b"}};
    for (const Bad &c : bad) {
        MarkRecord();
        EXPECT_EQ(-1, QKITListBinarySearch(c.list, c.last, c.first, c.str, 0));
        ExpectRecord(QKIT_ERR_BAD_PARAMETERS, "list_find.cpp");
    }
}

TEST(ListDump2Str, JoinsOrKeepsWhatFitted)
{
    List l;
    for (const char *s : {"a", "bb", "c"})
        ASSERT_GE(QKITListAppend(&l.p, s), 0);
    List empty;
    struct Case {
        const QKIT_LIST *list;
        const char *sep;
        int cbBuf;
        int result;
        const char *text;
    } cases[] = {
        {l.p, ", ", 9, 8, "a, bb, c"},
        {l.p, ", ", 8, -1, "a, bb"},
        {l.p, ", ", 1, -1, ""},
        {l.p, "", 5, 4, "abbc"},
        {empty.p, ", ", 1, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cbBuf);
        char buf[16];
        memset(buf, 'x', sizeof(buf));
        MarkRecord();
        EXPECT_EQ(c.result, QKITListDump2Str(c.list, c.sep, buf, c.cbBuf));
        EXPECT_STREQ(c.text, buf);
        if (c.result < 0)
            ExpectRecord(QKIT_ERR_OUTPUT_TOO_LONG, "list_dump_2_str.cpp");
        else
            ExpectRecord(kUntouched, "untouched");
        for (int i = c.cbBuf; i < (int)sizeof(buf); i++)
            EXPECT_EQ('x', buf[i]) << "written past cbBuf at " << i;
    }
}

TEST(ListDump2Str, BadArgumentsAreRefusedAndLogged)
{
    List l;
    ASSERT_EQ(0, QKITListAppend(&l.p, "item"));
    char buf[32] = ",";
    struct Case {
        const QKIT_LIST *list;
        const char *sep;
        char *buf;
        int cbBuf;
    } cases[] = {
        {nullptr, ",", buf, 32},
        {l.p, nullptr, buf, 32},
        {l.p, ",", nullptr, 32},
        {l.p, ",", buf, 0},
        {l.p, ",", buf, -1},
        {l.p, buf, buf, 32},                    // the separator inside the output
        {l.p, ",", l.p->pStrBottom - 8, 16},    // the output inside the list
    };
    for (const Case &c : cases) {
        qirotest::LogCapture log;
        ASSERT_TRUE(log.Ok());
        MarkRecord();
        EXPECT_EQ(-1, QKITListDump2Str(c.list, c.sep, c.buf, c.cbBuf));
        ExpectRecord(QKIT_ERR_BAD_PARAMETERS, "list_dump_2_str.cpp");
        std::vector<qirotest::LogLine> lines = log.Find("list_dump_2_str.cpp:");
        ASSERT_EQ(1u, lines.size()) << log.Dump();
        EXPECT_EQ(LOG_ERR, lines[0].priority & LOG_PRIMASK);
        EXPECT_NE(std::string::npos, lines[0].text.find(" Parameter error"));
    }
    EXPECT_EQ((Strings{"item"}), l.Items());
    EXPECT_STREQ(",", buf);
}

} // namespace
