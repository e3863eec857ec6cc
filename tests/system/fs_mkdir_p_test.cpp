#include "qirosystem.h"

#include "log_capture.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

using namespace qirotest;

namespace {

struct Attr {
    bool bExists;
    bool bDir;
    bool bLink;
    mode_t mode;
    uid_t uid;
    gid_t gid;
};

Attr AttrOf(const std::string &path)
{
    Attr a = {false, false, false, 0, 0, 0};
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return a;
    a.bExists = true;
    a.bLink = S_ISLNK(st.st_mode);
    if (stat(path.c_str(), &st) == 0)
        a.bDir = S_ISDIR(st.st_mode);
    a.mode = st.st_mode & 07777;
    a.uid = st.st_uid;
    a.gid = st.st_gid;
    return a;
}

class MkdirP : public testing::Test {
protected:
    void SetUp() override
    {
        oldUmask_ = umask(022);
        ASSERT_TRUE(MakeDirs("/tmp/t"));
    }
    void TearDown() override { umask(oldUmask_); }

    static mode_t CurrentUmask()
    {
        mode_t m = umask(0);
        umask(m);
        return m;
    }

    mode_t oldUmask_ = 0;
};

// Owner and mode go to what the call makes, and to nothing that was there.
TEST_F(MkdirP, OwnerAndModeOfCreatedDirectoriesOnly)
{
    // The parent passes its group down (set-group-ID), so a directory that
    // is not chowned shows the system's choice: group 66.
    ASSERT_TRUE(MakeDirs("/tmp/t/base/old"));
    ASSERT_EQ(0, chown("/tmp/t/base/old", 55, 66));
    ASSERT_EQ(0, chmod("/tmp/t/base/old", 02711));

    const gid_t egid = 4321;  // the caller's effective group, for a single -1
    struct Case {
        const char *leaf;
        uid_t uid;
        gid_t gid;
        mode_t mode;
        mode_t wantMode;
        uid_t wantUid;
        gid_t wantGid;
    } cases[] = {
        {"a", 1234, 5678, 0700, 0700, 1234, 5678},
        {"b", 0, (gid_t)-1, 0700, 0700, 0, egid},
        {"c", 77, (gid_t)-1, 0777, 0777, 77, egid},          // exact, umask ignored
        {"d", (uid_t)-1, 88, 0750, 0750, 0, 88},              // euid is 0
        {"e", (uid_t)-1, (gid_t)-1, 0705, 0705, 0, 66},       // no chown
        {"f", (uid_t)-1, (gid_t)-1, (mode_t)-1, 0755, 0, 66}, // 0777 under umask 022
    };
    for (const Case &c : cases) {
        const std::string top = std::string("/tmp/t/base/old/") + c.leaf;
        const std::string path = top + "/mid/leaf";
        ASSERT_EQ(0, setegid(egid));
        int rc = QIROFSMkdirP(path.c_str(), nullptr, 0, c.uid, c.gid, c.mode);
        ASSERT_EQ(0, setegid(0));
        ASSERT_EQ(0, rc) << path;
        for (const std::string &dir : {top, top + "/mid", path}) {
            Attr a = AttrOf(dir);
            ASSERT_TRUE(a.bDir) << dir;
            // The set-group-ID bit comes from the parent, not from mode.
            EXPECT_EQ(c.wantMode, a.mode & 0777) << dir;
            EXPECT_EQ(c.wantUid, a.uid) << dir;
            EXPECT_EQ(c.wantGid, a.gid) << dir;
        }
        EXPECT_EQ(022u, CurrentUmask()) << path;
    }
    Attr a = AttrOf("/tmp/t/base/old");
    EXPECT_EQ(02711u, a.mode);
    EXPECT_EQ(55u, a.uid);
    EXPECT_EQ(66u, a.gid);
}

TEST_F(MkdirP, ResultsErrorsAndPositions)
{
    ASSERT_TRUE(WriteFile("/tmp/t/file", "x"));
    ASSERT_TRUE(MakeDirs("/tmp/t/real"));
    ASSERT_EQ(0, symlink("real", "/tmp/t/link"));
    ASSERT_EQ(0, symlink("file", "/tmp/t/flink"));
    ASSERT_EQ(0, symlink("nowhere", "/tmp/t/dangling"));
    const std::string longName(300, 'n');  // beyond NAME_MAX

    struct Case {
        std::string path;
        int replace;
        int result;
        size_t errPos;  // offset into path; npos: its end
        int err;        // errno on failure
        int code;       // error record on failure
        const char *dirAfter;  // a directory that must exist afterwards
    } cases[] = {
        {"/", 0, 0, 1, 0, 0, "/"},
        {"/tmp/t/x/y", 0, 0, std::string::npos, 0, 0, "/tmp/t/x/y"},
        {"/tmp/t/tr/", 0, 0, 9, 0, 0, "/tmp/t/tr"},
        {"/tmp/t//dbl//z", 0, 0, std::string::npos, 0, 0, "/tmp/t/dbl/z"},
        {"//tmp/t/lead", 0, 0, std::string::npos, 0, 0, "/tmp/t/lead"},
        {"/tmp/t/link/new", 0, 0, std::string::npos, 0, 0, "/tmp/t/real/new"},
        {"/tmp/t/file/sub", 0, -1, 11, ENOTDIR, QKIT_ERR_NOT_DIR, nullptr},
        {"/tmp/t/flink/sub", 0, -1, 12, ENOTDIR, QKIT_ERR_NOT_DIR, nullptr},
        {"/tmp/t/file", 0, -1, std::string::npos, EEXIST, QKIT_ERR_FILE_EXISTS, nullptr},
        {"/tmp/t/file/", 0, -1, 11, EEXIST, QKIT_ERR_FILE_EXISTS, nullptr},
        {"/tmp/t/dangling", 0, -1, std::string::npos, ENOENT, QKIT_ERR_MKDIR_FAILED, nullptr},
        {"/tmp/t/made/" + longName + "/x", 0, -1, 12 + longName.size(), ENAMETOOLONG,
         QKIT_ERR_MKDIR_FAILED, "/tmp/t/made"},
        {"/tmp/t/flink/sub", 1, 0, std::string::npos, 0, 0, "/tmp/t/flink/sub"},
        {"/tmp/t/file/sub", 1, 0, std::string::npos, 0, 0, "/tmp/t/file/sub"},
    };
    for (const Case &c : cases) {
        const char *pos = nullptr;
        QKITErrSet(0, nullptr, 0);
        errno = 0;
        EXPECT_EQ(c.result, QIROFSMkdirP(c.path.c_str(), &pos, c.replace, (uid_t)-1, (gid_t)-1,
                                         0755))
            << c.path;
        int err = errno;
        size_t want = c.errPos == std::string::npos ? c.path.size() : c.errPos;
        EXPECT_EQ(c.path.c_str() + want, pos) << c.path;
        if (c.result != 0) {
            EXPECT_EQ(c.err, err) << c.path << ": " << strerror(err);
            EXPECT_EQ(c.code, QKITErrGet()) << c.path;
            EXPECT_STREQ("fs_mkdir_p.cpp", QKITErrFileGet()) << c.path;
        }
        if (c.dirAfter != nullptr) {
            EXPECT_TRUE(AttrOf(c.dirAfter).bDir) << c.path;
        }
    }
    // A link to a directory stays a link; replaced non-directories are gone.
    EXPECT_TRUE(AttrOf("/tmp/t/link").bLink);
    EXPECT_FALSE(AttrOf("/tmp/t/flink").bLink);
    EXPECT_TRUE(AttrOf("/tmp/t/file").bDir);
}

TEST_F(MkdirP, RelativePathAndReplacingTheLastComponent)
{
    ASSERT_EQ(0, chdir("/tmp/t"));
    ASSERT_TRUE(WriteFile("/tmp/t/rel/was-file", "x"));
    EXPECT_EQ(0, QIROFSMkdirP("rel/was-file", nullptr, 1, (uid_t)-1, (gid_t)-1, 0700));
    Attr a = AttrOf("/tmp/t/rel/was-file");
    EXPECT_TRUE(a.bDir);
    EXPECT_EQ(0700u, a.mode);
    EXPECT_EQ(0, chdir("/"));
}

// A non-directory that cannot be removed is reported as in the way.
TEST_F(MkdirP, UnremovableNonDirectory)
{
    ASSERT_TRUE(MountFs("tmpfs", "/tmp/t/ro", "tmpfs"));
    ASSERT_TRUE(WriteFile("/tmp/t/ro/file", "x"));
    ASSERT_TRUE(MountFs("", "/tmp/t/ro", "", MS_REMOUNT | MS_RDONLY));
    struct Case {
        const char *path;
        size_t errPos;
        int err;
    } cases[] = {
        {"/tmp/t/ro/file", 14, EEXIST},
        {"/tmp/t/ro/new/x", 13, EROFS},
    };
    for (const Case &c : cases) {
        const char *pos = nullptr;
        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(-1, QIROFSMkdirP(c.path, &pos, 1, 0, 0, 0755)) << c.path;
        EXPECT_EQ(c.err, errno) << c.path;
        EXPECT_EQ(QKIT_ERR_MKDIR_FAILED, QKITErrGet()) << c.path;
        EXPECT_EQ(c.path + c.errPos, pos) << c.path;
        EXPECT_EQ(022u, CurrentUmask()) << c.path;
    }
    EXPECT_EQ("x", ReadFile("/tmp/t/ro/file"));
}

TEST_F(MkdirP, RefusedArguments)
{
    struct Case {
        const char *path;
        const char *logged;
    } cases[] = {
        {nullptr, "Invaild Argument (((void *)0) != szPath)=[0]"},
        {"", "Invaild Argument (0 != *szPath)=[0]"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        const char *pos = "untouched";
        QKITErrSet(0, nullptr, 0);
        errno = 1234;
        EXPECT_EQ(-1, QIROFSMkdirP(c.path, &pos, 0, 0, 0, 0755));
        EXPECT_EQ(1234, errno);
        EXPECT_STREQ("untouched", pos);
        EXPECT_EQ(QKIT_ERR_BAD_PARAMETERS, QKITErrGet());
        auto lines = log.Find(c.logged, LOG_USER | LOG_ERR);
        ASSERT_EQ(1u, lines.size()) << log.Dump();
        EXPECT_EQ(0u, lines[0].text.find("fs_mkdir_p.cpp:")) << lines[0].text;
    }
}

} // namespace
