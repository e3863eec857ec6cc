// Key=value files: the reader, the writer and its safe rewrite, the yes/no
// test, and the line tests they share.
#include "log_capture.h"
#include "qkit.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

using qirotest::FileExists;
using qirotest::LogCapture;
using qirotest::MakeDirs;
using qirotest::MountFs;
using qirotest::ReadFile;
using qirotest::WriteFile;

namespace {

const char *const kDir = "/tmp/kv";
const std::string kFile = "/tmp/kv/conf";

// The names in dir, sorted: shows that no temporary file was left behind.
std::vector<std::string> DirNames(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// The contents of a regular file; "" for anything else (never blocks on a FIFO).
std::string RegularContent(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? ReadFile(path) : "";
}

// Writes to path until the file system holding it has no room left.
void FillUp(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_LE(0, fd) << strerror(errno);
    const std::string block(4096, '#');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    int err = errno;
    close(fd);
    ASSERT_EQ(ENOSPC, err);
}

std::string Show(const char *s)
{
    return s ? std::string("\"") + s + "\"" : "(null)";
}

// ---------------------------------------------------------------------------
// Reader

TEST(FileGetKeyValue, LooksUpValues)
{
    struct Case {
        std::string content;
        const char *key;
        int flags;
        int cbValue;
        int result;
        const char *value; // expected in the buffer; NULL: buffer left as it was
        int code;          // recorded code, 0 when none is expected
    } cases[] = {
        {"a=1\nb = \"two words\"\na=3\n", "a", 0, 64, 2, "1", 0},
        {"a=1\nb = \"two words\"\na=3\n", "b", 0, 64, 10, "two words", 0},
        {"a=1\nb = \"two words\"\na=3\n", "c", 0, 64, 0, nullptr, QKIT_ERR_KEY_NOT_FOUND},
        {"a=1\nb = \"two words\"\na=3\n", "a", QKIT_KEY_LAST_MATCH, 64, 2, "3", 0},
        {"#a=1\na=2\n", "a", 0, 64, 2, "2", 0},
        {";a=1\n", "a", 0, 64, 0, nullptr, QKIT_ERR_KEY_NOT_FOUND},
        {" #a=1\n", "#a", 0, 64, 2, "1", 0},            // no comment after a blank
        {"a=\nb=2\n", "a", 0, 64, 0, nullptr, QKIT_ERR_KEY_NOT_FOUND},
        {"a= \n", "a", 0, 64, 1, "", 0},
        {"a=\"\"\n", "a", 0, 64, 1, "", 0},
        {"a\n", "a", 0, 64, 0, nullptr, QKIT_ERR_KEY_NOT_FOUND},
        {"a=\na=2\n", "a", 0, 64, 0, nullptr, QKIT_ERR_KEY_NOT_FOUND}, // the first line decides
        {"a=1\na=\n", "a", QKIT_KEY_LAST_MATCH, 64, 0, nullptr, QKIT_ERR_KEY_NOT_FOUND},
        {"a==x=y\n", "a", 0, 64, 5, "=x=y", 0},
        {"\t\"a\" =\t 1 \r\n", "a", 0, 64, 2, "1", 0},
        {"A=1\n", "a", 0, 64, 0, nullptr, QKIT_ERR_KEY_NOT_FOUND},
        {"x=1\nk=last", "k", 0, 64, 5, "last", 0},     // no LF at the end
        {"k=0123456789\n", "k", 0, 10, -1, nullptr, QKIT_ERR_BUF_TOO_SMALL},
        {"k=0123456789\n", "k", 0, 11, 11, "0123456789", 0},
        {"k=0123456789\n", "k", 0, -4, -1, nullptr, QKIT_ERR_BUF_TOO_SMALL},
        {"k=0123456789\n", "n", 0, -4, 0, nullptr, QKIT_ERR_KEY_NOT_FOUND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content + " key " + c.key);
        ASSERT_TRUE(WriteFile(kFile, c.content));
        char buf[64];
        memset(buf, '?', sizeof(buf));
        buf[63] = '\0';
        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(c.result, QKITFileGetKeyValue(kFile.c_str(), c.key, buf, c.cbValue, c.flags));
        EXPECT_STREQ(c.value ? c.value : std::string(63, '?').c_str(), buf);
        EXPECT_EQ(c.code, QKITErrGet());
        if (c.code != 0) {
            EXPECT_STREQ("file_get_key_value.cpp", QKITErrFileGet());
        }
    }
}

TEST(FileGetKeyValue, SizeQueryAndLongValues)
{
    // Lines of any length: a value of 100000 bytes between other lines.
    std::string longValue(100000, 'v');
    ASSERT_TRUE(WriteFile(kFile, "a=1\nbig=" + longValue + "\nk=0123456789\n"));
    EXPECT_EQ(11, QKITFileGetKeyValue(kFile.c_str(), "k", nullptr, 0, 0));
    EXPECT_EQ(100001, QKITFileGetKeyValue(kFile.c_str(), "big", nullptr, 0, 0));
    std::vector<char> buf(100001);
    EXPECT_EQ(100001, QKITFileGetKeyValue(kFile.c_str(), "big", buf.data(), (int)buf.size(), 0));
    EXPECT_EQ(longValue, buf.data());

    // A buffer that is also the key: the value lands once, after the reading.
    ASSERT_TRUE(WriteFile(kFile, "key=1\nkey=22\n"));
    char shared[8] = "key";
    EXPECT_EQ(3, QKITFileGetKeyValue(kFile.c_str(), shared, shared, sizeof(shared),
                                     QKIT_KEY_LAST_MATCH));
    EXPECT_STREQ("22", shared);
}

TEST(FileGetKeyValue, RefusesBadArgumentsAndUnopenableFiles)
{
    ASSERT_TRUE(WriteFile(kFile, "a=1\n"));
    char buf[8];
    struct Case {
        const char *path;
        const char *key;
        char *value;
        int cbValue;
        int flags;
        int code;
    } cases[] = {
        {kFile.c_str(), "a", buf, 8, -1, QKIT_ERR_BAD_PARAMETERS},
        {nullptr, "a", buf, 8, 0, QKIT_ERR_BAD_PARAMETERS},
        {kFile.c_str(), nullptr, buf, 8, 0, QKIT_ERR_BAD_PARAMETERS},
        {kFile.c_str(), "a", nullptr, 8, 0, QKIT_ERR_BAD_PARAMETERS},
        {kFile.c_str(), "a", nullptr, -1, 0, QKIT_ERR_BAD_PARAMETERS},
        {"/tmp/kv/missing", "a", buf, 8, 0, QKIT_ERR_OPEN_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Show(c.path) + " " + Show(c.key) + " " + std::to_string(c.cbValue));
        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(-1, QKITFileGetKeyValue(c.path, c.key, c.value, c.cbValue, c.flags));
        EXPECT_EQ(c.code, QKITErrGet());
        EXPECT_STREQ("file_get_key_value.cpp", QKITErrFileGet());
    }
}

// ---------------------------------------------------------------------------
// Writer

TEST(FileSetKeyValue, RewritesLines)
{
    const char *quoted = "%s=\"%s\"\n";
    const std::string kLong(70000, 'L'); // lines of any length
    struct Case {
        std::string before;
        const char *key;
        const char *value;
        const char *format;
        std::string after;
    } cases[] = {
        {"a=1\nb=2\na=3\n", "a", "5", nullptr, "a=5\nb=2\n"},
        {"b=2", "c", "3", nullptr, "b=2\nc=3\n"},
        {"", "c", "3", nullptr, "c=3\n"},
        {"a = 1\n", "a", "5", nullptr, "a =5\n"},
        {"\t\"a\" = \"1\"\n", "a", "5", nullptr, "\t\"a\" =5\n"},
        {"# a=1\n;a=2\n\n  #a=3\nx=1\n", "a", "9", nullptr, "# a=1\n;a=2\n\n  #a=3\nx=1\na=9\n"},
        {"b=2\na=1", "a", "5", nullptr, "b=2\na=5\n"},
        {"a\nb=2\n", "a", "5", nullptr, "a=5\nb=2\n"},      // key alone on its line
        {"=a=1\n", "a", "5", nullptr, "a=5\n"},              // key after a leading '='
        {"a=1\n", "a", "p=q", nullptr, "a=p=q\n"},
        {std::string("x=\0y\r\na=1\n", 10), "a", "5", nullptr, std::string("x=\0y\r\na=5\n", 10)},
        {"a=1\n", "a", "hi there", quoted, "a=\"hi there\"\n"},
        {"b=2\n", "a", "", quoted, "b=2\na=\"\"\n"},
        {"x=" + kLong + "\na=1\n", "a", "5", nullptr, "x=" + kLong + "\na=5\n"},
        {"b=2", "a", kLong.c_str(), nullptr, "b=2\na=" + kLong + "\n"},
    };
    ASSERT_TRUE(MakeDirs(kDir));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before.substr(0, 40) + " set " + c.key);
        ASSERT_TRUE(WriteFile(kFile, c.before));
        EXPECT_EQ(1, QKITFileSetKeyValue(kFile.c_str(), c.key, c.value, c.format));
        EXPECT_EQ(c.after, ReadFile(kFile));
        EXPECT_EQ(std::vector<std::string>{"conf"}, DirNames(kDir));
        // Whatever the old layout, the reader finds the new value.
        std::vector<char> buf(strlen(c.value) + 1);
        EXPECT_EQ((int)buf.size(),
                  QKITFileGetKeyValue(kFile.c_str(), c.key, buf.data(), (int)buf.size(), 0));
        EXPECT_STREQ(c.value, buf.data());
    }
}

TEST(FileSetKeyValue, KeepsOwnerAndModeAndReplacesTheInode)
{
    const mode_t modes[] = {0644, 0600, 04755, 02710, 01777, 06750};
    for (mode_t mode : modes) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(WriteFile(kFile, "a=1\n"));
        ASSERT_EQ(0, chown(kFile.c_str(), 1234, 5678));
        ASSERT_EQ(0, chmod(kFile.c_str(), mode));
        struct stat before, after;
        ASSERT_EQ(0, stat(kFile.c_str(), &before));
        // A hard link keeps the old contents: the target is replaced, not written.
        ASSERT_EQ(0, link(kFile.c_str(), "/tmp/kv/hard"));

        EXPECT_EQ(1, QKITFileSetKeyValue(kFile.c_str(), "a", "2", nullptr));
        ASSERT_EQ(0, stat(kFile.c_str(), &after));
        EXPECT_EQ(1234u, after.st_uid);
        EXPECT_EQ(5678u, after.st_gid);
        EXPECT_EQ(mode, after.st_mode & 07777);
        EXPECT_NE(before.st_ino, after.st_ino);
        EXPECT_EQ("a=2\n", ReadFile(kFile));
        EXPECT_EQ("a=1\n", ReadFile("/tmp/kv/hard"));
        ASSERT_EQ(0, unlink("/tmp/kv/hard"));
    }
}

TEST(FileSetKeyValue, CreatesAMissingFileDirectly)
{
    ASSERT_TRUE(MakeDirs(kDir));
    mode_t old = umask(027);
    EXPECT_EQ(1, QKITFileSetKeyValue(kFile.c_str(), "k", "v", nullptr));
    umask(old);
    EXPECT_EQ("k=v\n", ReadFile(kFile));
    struct stat st;
    ASSERT_EQ(0, stat(kFile.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(std::vector<std::string>{"conf"}, DirNames(kDir));
}

TEST(FileSetKeyValue, ReplacesASymbolicLinkAndLeavesItsTarget)
{
    ASSERT_TRUE(WriteFile("/tmp/kv/target", "a=1\nb=2\n", 0640));
    ASSERT_EQ(0, chown("/tmp/kv/target", 1234, 5678));
    ASSERT_EQ(0, symlink("target", kFile.c_str()));

    EXPECT_EQ(1, QKITFileSetKeyValue(kFile.c_str(), "b", "3", nullptr));
    struct stat st;
    ASSERT_EQ(0, lstat(kFile.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(1234u, st.st_uid);
    EXPECT_EQ(5678u, st.st_gid);
    EXPECT_EQ("a=1\nb=3\n", ReadFile(kFile));
    EXPECT_EQ("a=1\nb=2\n", ReadFile("/tmp/kv/target"));
    EXPECT_EQ((std::vector<std::string>{"conf", "target"}), DirNames(kDir));
}

// Every failure leaves the directory exactly as it was: the target with its
// old contents and no temporary file beside it.
TEST(FileSetKeyValue, FailuresLeaveTheTargetAndNoTemporaryFile)
{
    struct Case {
        const char *what;
        std::string path;
        void (*prepare)(); // makes the situation; the directory kDir exists
        int code;
    } cases[] = {
        {"a directory", kDir, [] { ASSERT_TRUE(MakeDirs("/tmp/kv/sub")); }, QKIT_ERR_OPEN_FAILED},
        {"a missing directory", "/tmp/kv/none/conf", [] {}, QKIT_ERR_OPEN_FAILED},
        {"a dangling link", kFile,
         [] { ASSERT_EQ(0, symlink("/tmp/kv/nowhere", kFile.c_str())); }, QKIT_ERR_OPEN_FAILED},
        {"a FIFO", kFile, [] { ASSERT_EQ(0, mkfifo(kFile.c_str(), 0644)); }, QKIT_ERR_OPEN_FAILED},
        {"a read-only directory", kFile,
         [] {
             ASSERT_TRUE(WriteFile(kFile, "a=1\n"));
             ASSERT_TRUE(MountFs(kDir, kDir, "", MS_BIND));
             ASSERT_TRUE(MountFs("", kDir, "", MS_BIND | MS_REMOUNT | MS_RDONLY));
         },
         QKIT_ERR_OPEN_FAILED},
        {"a full file system", kFile,
         [] {
             ASSERT_TRUE(MountFs("tmpfs", kDir, "tmpfs", 0, "size=64k"));
             ASSERT_TRUE(WriteFile(kFile, "a=1\n" + std::string(40000, '#') + "\n"));
         },
         QKIT_ERR_WRITE_FAILED},
        {"a new file on a full file system", kFile,
         [] {
             ASSERT_TRUE(MountFs("tmpfs", kDir, "tmpfs", 0, "size=64k"));
             FillUp("/tmp/kv/filler");
         },
         QKIT_ERR_WRITE_FAILED},
        {"a target that cannot be renamed over", kFile,
         [] {
             // A mount point cannot be replaced by rename (EBUSY).
             ASSERT_TRUE(WriteFile(kFile, "a=1\n"));
             ASSERT_TRUE(WriteFile("/tmp/other", "a=1\n"));
             ASSERT_TRUE(MountFs("/tmp/other", kFile, "", MS_BIND));
         },
         QKIT_ERR_RENAME_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(MakeDirs(kDir));
        c.prepare();
        std::vector<std::string> namesBefore = DirNames(kDir);
        std::string contentBefore = RegularContent(c.path);

        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(-1, QKITFileSetKeyValue(c.path.c_str(), "a", "2", nullptr));
        EXPECT_EQ(c.code, QKITErrGet());
        EXPECT_STREQ("file_set_key_value.cpp", QKITErrFileGet());
        EXPECT_EQ(namesBefore, DirNames(kDir));
        EXPECT_EQ(contentBefore, RegularContent(c.path));
        EXPECT_FALSE(FileExists("/tmp/kv/nowhere"));

        while (umount2(kFile.c_str(), MNT_DETACH) == 0 || umount2(kDir, MNT_DETACH) == 0) {
        }
        qirotest::RemoveTree(kDir);
    }
}

TEST(FileSetKeyValue, NeverReplacesAFileItCannotRead)
{
    // Root reads anything, so an unprivileged child meets the file it may
    // write but not read. It must not be truncated or replaced.
    ASSERT_TRUE(MakeDirs(kDir, 0777));
    ASSERT_EQ(0, chmod(kDir, 0777));
    ASSERT_TRUE(WriteFile(kFile, "a=1\nb=2\n", 0602));
    EXPECT_EXIT(
        {
            if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
                _exit(2);
            int r = QKITFileSetKeyValue(kFile.c_str(), "a", "5", nullptr);
            _exit(r == -1 && QKITErrGet() == QKIT_ERR_OPEN_FAILED ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ("a=1\nb=2\n", ReadFile(kFile));
    EXPECT_EQ(std::vector<std::string>{"conf"}, DirNames(kDir));
}

TEST(FileSetKeyValue, RefusesNullArgumentsAndLineFeeds)
{
    ASSERT_TRUE(WriteFile(kFile, "a=1\n"));
    struct Case {
        const char *path;
        const char *key;
        const char *value;
    } cases[] = {
        {nullptr, "a", "1"},
        {kFile.c_str(), nullptr, "1"},
        {kFile.c_str(), "a", nullptr},
        {kFile.c_str(), "a", "2\nadmin=yes"}, // would plant a line of its own
        {kFile.c_str(), "b\nadmin", "yes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Show(c.key) + " " + Show(c.value));
        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(-1, QKITFileSetKeyValue(c.path, c.key, c.value, nullptr));
        EXPECT_EQ(QKIT_ERR_BAD_PARAMETERS, QKITErrGet());
        EXPECT_STREQ("file_set_key_value.cpp", QKITErrFileGet());
    }
    EXPECT_EQ("a=1\n", ReadFile(kFile));
}

// ---------------------------------------------------------------------------
// Yes/no test

TEST(FileCheckKeyValue, ComparesIgnoringCase)
{
    ASSERT_TRUE(WriteFile(kFile, "on=YES\noff=no\nempty=\nlong=" + std::string(512, 'y') + "\n"));
    struct Case {
        const char *path;
        const char *key;
        const char *expected;
        int result;
    } cases[] = {
        {kFile.c_str(), "on", "yes", 1},
        {kFile.c_str(), "off", "yes", 0},
        {kFile.c_str(), "missing", "yes", 7}, // the default passed
        {kFile.c_str(), "empty", "yes", 7},
        {kFile.c_str(), "long", "yes", 0},    // 512 bytes do not fit
        {"/tmp/kv/missing", "on", "yes", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.key);
        EXPECT_EQ(c.result, QKITFileCheckKeyValue(c.path, c.key, c.expected, 7));
    }
}

TEST(FileCheckKeyValue, LogsAFailedReadAndRefusesNull)
{
    LogCapture log;
    ASSERT_TRUE(log.Ok());
    EXPECT_EQ(0, QKITFileCheckKeyValue("/tmp/kv/missing", "flag", "yes", 1));
    auto lines = log.Find("QKITFileGetKeyValue(flag) failed [0x0900 file_get_key_value.cpp:");
    ASSERT_EQ(1u, lines.size()) << log.Dump();
    EXPECT_EQ(LOG_DEBUG, lines[0].priority & LOG_PRIMASK);
    EXPECT_EQ(0u, lines[0].text.find("file_check_key_value.cpp:"));

    for (int i = 0; i < 3; i++) {
        const char *args[3] = {kFile.c_str(), "k", "yes"};
        args[i] = nullptr;
        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(0, QKITFileCheckKeyValue(args[0], args[1], args[2], 1)) << i;
        EXPECT_EQ(QKIT_ERR_BAD_PARAMETERS, QKITErrGet()) << i;
    }
}

// ---------------------------------------------------------------------------
// Line tests

TEST(FileLineKeyMatch, FindsTheKeyAndCutsTheLine)
{
    struct Case {
        const char *line;
        const char *key;
        int result;
        const char *cut; // the line afterwards
    } cases[] = {
        {"a=1\n", "a", 1, "a"},
        {" a =1\n", "a", 1, " a "},
        {"\"a\"=1", "a", 1, "\"a\""},
        {"a\n", "a", 1, "a\n"},
        {"\n", "", 1, "\n"},
        {"=a=1", "a", 1, ""},
        {"ab=1", "a", 0, "ab"},
        {"A=1", "a", 0, "A"},
        {"#a=1", "a", 0, "#a=1"},
        {";a=1", "a", 0, ";a=1"},
        {" #a=1", "#a", 1, " #a"},
        {"", "", 0, ""},
        {"===", "", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Show(c.line) + " key " + Show(c.key));
        std::string line = c.line;
        EXPECT_EQ(c.result, QKITFileLineKeyMatch(&line[0], c.key));
        EXPECT_STREQ(c.cut, line.c_str());
    }

    char line[] = "a=1";
    for (auto args : {std::make_pair((char *)nullptr, "a"), std::make_pair(line, (const char *)nullptr)}) {
        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(0, QKITFileLineKeyMatch(args.first, args.second));
        EXPECT_EQ(QKIT_ERR_BAD_PARAMETERS, QKITErrGet());
        EXPECT_STREQ("file_line_key_match.cpp", QKITErrFileGet());
    }
}

TEST(FileLineMatch, MatchesByPosition)
{
    const int P = QKIT_MATCH_PREFIX, S = QKIT_MATCH_SUFFIX, N = QKIT_MATCH_NOCASE;
    struct Case {
        const char *line;
        const char *pattern;
        int flags;
        int result;
    } cases[] = {
        {"a.cfg\n", ".cfg", S, 1},
        {"a.cfg\nx", ".cfg", S, 1},      // up to the last LF
        {"a.cfg.bak", ".cfg", S, 0},
        {"cfg", ".cfg", S, 0},           // pattern longer than the line
        {"a.cfg", "a.", P, 1},
        {"xa.cfg", "a.", P, 0},
        {"xa.cfg", "a.", 0, 1},
        {"xa.cfg", "b", 0, 0},
        {"a.cfg", "a", P | S, 1},        // both: prefix wins
        {"a.cfg", "cfg", P | S, 0},
        {"a.cfg", "a.", P | 0x01 | 0x100, 1}, // unknown bits ignored
        {"A.CFG", ".cfg", S, 0},
        {"A.CFG", ".cfg", S | N, 1},
        {"Stra\xc3\x9f" "e.cfg", "STRASSE", P | N, 1}, // full case mapping
        {"#a.cfg", ".cfg", S, 0},
        {";a", "", 0, 0},
        {" #a", "#", P, 0},
        {"anything", "", 0, 1},
        {"", "", S, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Show(c.line) + " " + Show(c.pattern) + " " + std::to_string(c.flags));
        EXPECT_EQ(c.result, QKITFileLineMatch(c.line, c.pattern, c.flags));
    }
}

TEST(FileLineMatch, RefusesBadInput)
{
    struct Case {
        const char *line;
        const char *pattern;
        int flags;
        int code;
    } cases[] = {
        {nullptr, "a", 0, QKIT_ERR_BAD_PARAMETERS},
        {"a", nullptr, 0, QKIT_ERR_BAD_PARAMETERS},
        {"a", "a", -1, QKIT_ERR_BAD_PARAMETERS},
        {"a\xff", "a", QKIT_MATCH_NOCASE, QKIT_ERR_UNICODE},
        {"a", "\xc3", QKIT_MATCH_NOCASE, QKIT_ERR_UNICODE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Show(c.line) + " " + Show(c.pattern) + " " + std::to_string(c.flags));
        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(0, QKITFileLineMatch(c.line, c.pattern, c.flags));
        EXPECT_EQ(c.code, QKITErrGet());
    }
}

TEST(FileIsRegular, FollowsLinks)
{
    ASSERT_TRUE(WriteFile(kFile, ""));
    ASSERT_EQ(0, symlink("conf", "/tmp/kv/link"));
    ASSERT_EQ(0, symlink("nowhere", "/tmp/kv/dangling"));
    struct Case {
        const char *path;
        int result;
    } cases[] = {
        {"/tmp/kv/conf", 1}, {"/tmp/kv/link", 1}, {"/tmp/kv/dangling", 0},
        {"/tmp/kv", 0},      {"/dev/null", 0},    {nullptr, 0},
    };
    QKITErrSet(0, nullptr, 0);
    for (const Case &c : cases)
        EXPECT_EQ(c.result, QKITFileIsRegular(c.path)) << Show(c.path);
    EXPECT_EQ(0, QKITErrGet());
}

} // namespace
