// Directory listing and file touch.
#include "log_capture.h"
#include "qkit.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

using qirotest::LogCapture;
using qirotest::MakeDirs;
using qirotest::ReadFile;
using qirotest::WriteFile;

namespace {

const char *const kDir = "/tmp/enum";

std::vector<std::string> Items(const QKIT_LIST *list, int first = 0)
{
    std::vector<std::string> items;
    for (int i = first; i < list->nItem; i++)
        items.push_back(QKITListGet(list, i));
    return items;
}

std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// A directory with two regular files, a subdirectory, links to each kind,
// a link that leads nowhere, a FIFO and a name that reads as a comment.
void MakeTree()
{
    ASSERT_TRUE(WriteFile("/tmp/enum/a.cfg", "x"));
    ASSERT_TRUE(WriteFile("/tmp/enum/b.txt", "x"));
    ASSERT_TRUE(WriteFile("/tmp/enum/#c.cfg", "x"));
    ASSERT_TRUE(MakeDirs("/tmp/enum/d"));
    ASSERT_EQ(0, symlink("d", "/tmp/enum/ld"));
    ASSERT_EQ(0, symlink("a.cfg", "/tmp/enum/la.CFG"));
    ASSERT_EQ(0, symlink("nowhere", "/tmp/enum/dangling"));
    ASSERT_EQ(0, mkfifo("/tmp/enum/fifo", 0644));
}

TEST(FileEnumDir, ListsByKindAndPattern)
{
    MakeTree();
    const int P = QKIT_MATCH_PREFIX, S = QKIT_MATCH_SUFFIX, N = QKIT_MATCH_NOCASE;
    struct Case {
        const char *pattern;
        int flags;
        std::vector<std::string> names;
    } cases[] = {
        {nullptr, 0, {"#c.cfg", "a.cfg", "b.txt", "d", "la.CFG", "ld"}},
        {nullptr, QKIT_ENUM_DIR | QKIT_ENUM_FILE, {"#c.cfg", "a.cfg", "b.txt", "d", "la.CFG", "ld"}},
        {nullptr, QKIT_ENUM_FILE, {"#c.cfg", "a.cfg", "b.txt", "la.CFG"}},
        {nullptr, QKIT_ENUM_DIR, {"d", "ld"}},
        {".cfg", QKIT_ENUM_FILE | S, {"a.cfg"}},
        {".cfg", QKIT_ENUM_FILE | S | N, {"a.cfg", "la.CFG"}},
        {"L", P | N, {"la.CFG", "ld"}},
        {"", 0, {"a.cfg", "b.txt", "d", "la.CFG", "ld"}}, // '#' names never match a pattern
        {"zzz", 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern ? c.pattern : "(null)") + " " + std::to_string(c.flags));
        QKIT_LIST *list = QKITListAlloc(0);
        ASSERT_NE(nullptr, list);
        EXPECT_EQ((int)c.names.size(), QKITFileEnumDir(kDir, c.pattern, &list, c.flags));
        EXPECT_EQ(c.names, Sorted(Items(list)));
        QKITListFree(list);
    }
}

TEST(FileEnumDir, AppendsToWhatTheListHolds)
{
    ASSERT_TRUE(WriteFile("/tmp/enum/a.cfg", "x"));
    ASSERT_TRUE(WriteFile("/tmp/enum/b.txt", "x"));
    ASSERT_TRUE(MakeDirs("/tmp/enum/d"));
    ASSERT_TRUE(MakeDirs("/tmp/empty"));

    QKIT_LIST *list = QKITListAlloc(0);
    ASSERT_EQ(0, QKITListAppend(&list, "one"));
    ASSERT_EQ(1, QKITListAppend(&list, "two"));
    EXPECT_EQ(5, QKITFileEnumDir(kDir, nullptr, &list, 0));
    std::vector<std::string> items = Items(list);
    ASSERT_EQ(5u, items.size());
    EXPECT_EQ("one", items[0]);
    EXPECT_EQ("two", items[1]);
    EXPECT_EQ((std::vector<std::string>{"a.cfg", "b.txt", "d"}), Sorted(Items(list, 2)));
    EXPECT_EQ(5, QKITFileEnumDir("/tmp/empty", nullptr, &list, 0));
    QKITListFree(list);
}

TEST(FileEnumDir, GrowsTheList)
{
    // Far more names than a minimal block holds: the list is replaced by
    // larger blocks on the way, and the caller's pointer follows.
    std::vector<std::string> names;
    for (int i = 0; i < 300; i++) {
        names.push_back("entry-with-a-rather-long-name-" + std::to_string(i));
        ASSERT_TRUE(WriteFile(std::string(kDir) + "/" + names.back(), ""));
    }
    QKIT_LIST *list = QKITListAlloc(0);
    QKIT_LIST *first = list;
    EXPECT_EQ(300, QKITFileEnumDir(kDir, nullptr, &list, QKIT_ENUM_FILE));
    EXPECT_NE(first, list);
    EXPECT_EQ(Sorted(names), Sorted(Items(list)));
    QKITListFree(list);
}

TEST(FileEnumDir, RefusesBadArgumentsAndMissingDirectories)
{
    ASSERT_TRUE(MakeDirs(kDir));
    QKIT_LIST *list = QKITListAlloc(0);
    QKIT_LIST *none = nullptr;
    struct Case {
        const char *dir;
        QKIT_LIST **ppList;
        int flags;
        int code;
    } cases[] = {
        {nullptr, &list, 0, QKIT_ERR_BAD_PARAMETERS},
        {kDir, nullptr, 0, QKIT_ERR_BAD_PARAMETERS},
        {kDir, &none, 0, QKIT_ERR_BAD_PARAMETERS},
        {kDir, &list, -1, QKIT_ERR_BAD_PARAMETERS},
        {"/tmp/enum/missing", &list, 0, QKIT_ERR_OPEN_FAILED},
        {"/dev/null", &list, 0, QKIT_ERR_OPEN_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.dir ? c.dir : "(null)") + " " + std::to_string(c.flags));
        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(-1, QKITFileEnumDir(c.dir, nullptr, c.ppList, c.flags));
        EXPECT_EQ(c.code, QKITErrGet());
        EXPECT_STREQ("file_enum_dir.cpp", QKITErrFileGet());
    }
    EXPECT_EQ(0, list->nItem);
    QKITListFree(list);
}

TEST(FileTouch, CreatesOnlyWhatIsMissing)
{
    ASSERT_TRUE(WriteFile("/tmp/enum/old", "contents"));
    struct timespec times[2] = {{1000000, 0}, {2000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, "/tmp/enum/old", times, 0));
    ASSERT_EQ(0, symlink("old", "/tmp/enum/link"));

    struct stat before, st;
    ASSERT_EQ(0, stat("/tmp/enum/old", &before));

    EXPECT_EQ(0, QKITFileTouch("/tmp/enum/old"));
    EXPECT_EQ(0, QKITFileTouch("/tmp/enum/link"));
    ASSERT_EQ(0, stat("/tmp/enum/old", &st));
    EXPECT_EQ(1000000, st.st_atim.tv_sec);
    EXPECT_EQ(2000000, st.st_mtim.tv_sec);
    EXPECT_EQ(before.st_ctim.tv_sec, st.st_ctim.tv_sec);
    EXPECT_EQ(before.st_ctim.tv_nsec, st.st_ctim.tv_nsec);
    EXPECT_EQ("contents", ReadFile("/tmp/enum/old"));

    EXPECT_EQ(0, QKITFileTouch("/tmp/enum/new"));
    ASSERT_EQ(0, stat("/tmp/enum/new", &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0, st.st_size);
}

TEST(FileTouch, FailsWhereNoRegularFileCanBe)
{
    ASSERT_TRUE(MakeDirs("/tmp/enum/dir"));
    ASSERT_EQ(0, mkfifo("/tmp/enum/fifo", 0644));
    ASSERT_EQ(0, symlink("/tmp/enum/target", "/tmp/enum/dangling"));
    struct Case {
        const char *path;
        const char *reason;
    } cases[] = {
        {"/tmp/enum/missing/x", "No such file or directory"},
        {"/tmp/enum/dir", "File exists"},
        {"/tmp/enum/fifo", "File exists"},     // never blocks on it
        {"/tmp/enum/dangling", "File exists"}, // never creates through it
    };
    LogCapture log;
    ASSERT_TRUE(log.Ok());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(-1, QKITFileTouch(c.path));
        EXPECT_EQ(0, QKITErrGet());
        std::string text = std::string("file exist: ") + c.path + ", errno=" + c.reason;
        auto lines = log.Find(text);
        ASSERT_EQ(1u, lines.size()) << log.Dump();
        EXPECT_EQ(LOG_ERR, lines[0].priority & LOG_PRIMASK);
        EXPECT_EQ(0u, lines[0].text.find("file_touch.cpp:"));
    }
    EXPECT_FALSE(qirotest::FileExists("/tmp/enum/target"));

    EXPECT_EQ(-1, QKITFileTouch(nullptr));
    EXPECT_EQ(QKIT_ERR_BAD_PARAMETERS, QKITErrGet());
    EXPECT_TRUE(log.Contains("Bad parameters", LOG_USER | LOG_ERR)) << log.Dump();
}

} // namespace
