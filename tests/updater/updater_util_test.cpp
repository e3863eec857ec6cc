#include "updater_util.h"

#include "log_capture.h"
#include "sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

using qirotest::FileExists;
using qirotest::LogCapture;
using qirotest::MakeDirs;
using qirotest::ReadFile;
using qirotest::RemoveTree;
using qirotest::WriteFile;
using testing::MatchesRegex;

namespace {

const char *const kMessage = "/tmp/update.message";
const char *const kUpdateLog = "/var/log/qiroupdate.log";
const char *const kStamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";

// Messages of the updater's own steps at LOG_ERR, without the source-file
// prefix "updater_util.cpp:<line> ".
std::vector<std::string> Logged(LogCapture &log)
{
    std::vector<std::string> out;
    const std::string prefix = "updater_util.cpp:";
    for (const auto &l : log.Lines()) {
        if (l.text.compare(0, prefix.size(), prefix) != 0)
            continue;
        EXPECT_EQ(LOG_USER | LOG_ERR, l.priority) << l.text;
        size_t i = prefix.size();
        while (i < l.text.size() && isdigit(static_cast<unsigned char>(l.text[i])))
            i++;
        EXPECT_GT(i, prefix.size()) << l.text;
        EXPECT_EQ(' ', l.text[i]) << l.text;
        out.push_back(l.text.substr(i + 1));
    }
    return out;
}

// Puts a fixture in place: "-" leaves the path absent, "/" makes it a
// directory, anything else is the file's content.
bool Place(const std::string &path, const std::string &content, mode_t mode = 0644)
{
    if (content == "-")
        return true;
    if (content == "/")
        return MakeDirs(path);
    return WriteFile(path, content, mode);
}

std::string Overlong(size_t n)
{
    return std::string(n, '7');
}

// ---------------------------------------------------------------------------
// System version record

const char *const kSettings = "unique=\"qiro_x86_model\"\nos_name=\"QUELM\"\n";
const char *const kSysVersion = "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"3\"\n"
                                "productversion=\"6.2\"\nbuildnumber=\"7300\"\n";

void WriteSystem(const std::string &root, const std::string &settings, const std::string &version)
{
    ASSERT_TRUE(WriteFile(root + "/etc.defaults/qiroinfo.conf", settings));
    ASSERT_TRUE(WriteFile(root + "/etc.defaults/VERSION", version));
}

TEST(SysVersionInfo, ReadsRunningSystemAndDiskRoot)
{
    const char *roots[] = {"/", "/tmpRoot"};
    for (const char *root : roots) {
        SCOPED_TRACE(root);
        WriteSystem(root, "unique=\"qiro_x86_model\"\nos_name=QuelmLab\n",
                    "majorversion=6\nminorversion=2\nbuildphase=3\nproductversion=6.2\n"
                    "buildnumber=7300\n");
        SysVersionInfo info;
        memset(&info, 0, sizeof(info));
        int err = -7;
        ASSERT_EQ(0, UPDTGetSysVersionInfo(root, &info, &err));
        EXPECT_EQ(-7, err);
        EXPECT_EQ(6, info.major);
        EXPECT_EQ(2, info.minor);
        EXPECT_EQ(602, info.quelmVersion);
        EXPECT_EQ(7300, info.buildNumber);
        EXPECT_EQ(3, info.buildPhase);
        EXPECT_STREQ("6.2", info.szProductVersion);
        EXPECT_STREQ("qiro_x86_model", info.szUnique);
        EXPECT_STREQ("QuelmLab", info.szOsName);
    }
}

TEST(SysVersionInfo, ConvertsNumbersAndFillsDefaults)
{
    struct Case {
        const char *name;
        std::string settings, version;
        int quelmVersion, buildNumber;
        const char *productVersion, *osName;
    } cases[] = {
        {"lowest valid version", kSettings,
         "majorversion=1\nminorversion=0\nbuildphase=0\nbuildnumber=1\n", 100, 1, "", "QUELM"},
        {"minor remainder", kSettings,
         "majorversion=6\nminorversion=123\nbuildphase=0\nbuildnumber=8000\n", 623, 8000, "",
         "QUELM"},
        {"negative minor", kSettings,
         "majorversion=6\nminorversion=-5\nbuildphase=0\nbuildnumber=8000\n", 595, 8000, "", "QUELM"},
        {"first duplicate wins, digits stop at text", kSettings,
         "majorversion=5\nmajorversion=9\nminorversion=2a\nbuildphase=x\nbuildnumber= 7300rc\n", 502,
         7300, "", "QUELM"},
        {"no os_name", "unique=m\n", kSysVersion, 602, 7300, "6.2", "QUELM"},
        {"os_name of 9 characters", "unique=m\nos_name=ABCDEFGHI\n", kSysVersion, 602, 7300, "6.2",
         "QUELM"},
        {"os_name of 8 characters", "unique=m\nos_name=ABCDEFGH\n", kSysVersion, 602, 7300, "6.2",
         "ABCDEFGH"},
        {"productversion of 32 characters", kSettings,
         "majorversion=6\nminorversion=2\nbuildphase=0\nproductversion=" + Overlong(32) +
             "\nbuildnumber=7300\n",
         602, 7300, "77777777777777777777777777777777", "QUELM"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteSystem("/", c.settings, c.version);
        LogCapture log;
        SysVersionInfo info;
        memset(&info, 0, sizeof(info));
        int err = 0;
        ASSERT_EQ(0, UPDTGetSysVersionInfo("/", &info, &err));
        EXPECT_EQ(c.quelmVersion, info.quelmVersion);
        EXPECT_EQ(c.buildNumber, info.buildNumber);
        EXPECT_STREQ(c.productVersion, info.szProductVersion);
        EXPECT_STREQ(c.osName, info.szOsName);
        EXPECT_THAT(Logged(log), testing::IsEmpty());
    }
}

TEST(SysVersionInfo, OverlongProductVersionIsLoggedAndLeftEmpty)
{
    WriteSystem("/", kSettings,
                "majorversion=6\nminorversion=2\nbuildphase=0\nproductversion=" + Overlong(33) +
                    "\nbuildnumber=7300\n");
    LogCapture log;
    SysVersionInfo info;
    memset(&info, 0, sizeof(info));
    int err = 0;
    ASSERT_EQ(0, UPDTGetSysVersionInfo("/", &info, &err));
    EXPECT_STREQ("", info.szProductVersion);
    EXPECT_THAT(Logged(log),
                testing::ElementsAre("fail to read porduct version in ///etc.defaults/VERSION"));
}

TEST(SysVersionInfo, RejectsBadFilesWithTheirCodes)
{
    const std::string conf = "/tmpRoot//etc.defaults/qiroinfo.conf";
    const std::string ver = "/tmpRoot//etc.defaults/VERSION";
    const std::string base = "majorversion=6\nminorversion=2\nbuildphase=3\n";
    struct Case {
        const char *name;
        std::string settings; // "-" for none
        std::string version;  // "-" for none, "/" for a directory
        int err;
        std::string message;
    } cases[] = {
        {"no settings, no VERSION", "-", "-", 8, "fail to read company in " + conf},
        {"unique without value", "unique=\n", kSysVersion, 8, "fail to read company in " + conf},
        {"unique of 129 characters", "unique=" + Overlong(129) + "\n", kSysVersion, 8,
         "fail to read company in " + conf},
        {"no VERSION", kSettings, "-", 6, "fail to read major version in " + ver},
        {"empty VERSION", kSettings, "", 6, "fail to read major version in " + ver},
        {"VERSION is a directory", kSettings, "/", 6, "fail to read major version in " + ver},
        {"majorversion of 5 characters", kSettings,
         "majorversion=10000\nminorversion=2\nbuildphase=3\nbuildnumber=7300\n", 6,
         "fail to read major version in " + ver},
        {"no minorversion", kSettings, "majorversion=6\nbuildphase=3\nbuildnumber=7300\n", 6,
         "fail to read minor version in " + ver},
        {"no buildphase", kSettings, "majorversion=6\nminorversion=2\nbuildnumber=7300\n", 6,
         "fail to read buildphase in " + ver},
        {"buildphase of 17 characters", kSettings,
         "majorversion=6\nminorversion=2\nbuildphase=" + Overlong(17) + "\nbuildnumber=7300\n", 6,
         "fail to read buildphase in " + ver},
        {"no buildnumber", kSettings, base, 6, "fail to read buildnumber in " + ver},
        {"buildnumber of 9 characters", kSettings, base + "buildnumber=123456789\n", 6,
         "fail to read buildnumber in " + ver},
        {"buildnumber 0", kSettings, base + "buildnumber=0\n", 6,
         "bad buildnumber or version of system in [/tmpRoot]: 0, 6, 2"},
        {"buildnumber without digits", kSettings, base + "buildnumber=abc\n", 6,
         "bad buildnumber or version of system in [/tmpRoot]: abc, 6, 2"},
        {"version 0.99", kSettings,
         "majorversion=0\nminorversion=99\nbuildphase=3\nbuildnumber=7300\n", 6,
         "bad buildnumber or version of system in [/tmpRoot]: 7300, 0, 99"},
        {"negative major", kSettings,
         "majorversion=-6\nminorversion=2\nbuildphase=3\nbuildnumber=7300\n", 6,
         "bad buildnumber or version of system in [/tmpRoot]: 7300, -6, 2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree("/tmpRoot");
        ASSERT_TRUE(MakeDirs("/tmpRoot/etc.defaults"));
        ASSERT_TRUE(Place(conf, c.settings));
        ASSERT_TRUE(Place(ver, c.version));
        LogCapture log;
        SysVersionInfo info;
        memset(&info, 0, sizeof(info));
        int err = 0;
        EXPECT_EQ(-1, UPDTGetSysVersionInfo("/tmpRoot", &info, &err));
        EXPECT_EQ(c.err, err);
        EXPECT_THAT(Logged(log), testing::ElementsAre(c.message));
    }
}

// The reader runs as an unprivileged user in a child, since root reads any
// file; the child's exit code is the error code it got.
int ReadAsNobody(const std::function<int(int *)> &read)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(100);
        int err = 0;
        int ret = read(&err);
        _exit(ret == -1 ? err : 101);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SysVersionInfo, UnreadableFilesGiveTheirCodes)
{
    WriteSystem("/tmpRoot", kSettings, kSysVersion);
    auto read = [](int *pErr) {
        SysVersionInfo info;
        memset(&info, 0, sizeof(info));
        return UPDTGetSysVersionInfo("/tmpRoot", &info, pErr);
    };
    ASSERT_EQ(0, chmod("/tmpRoot/etc.defaults/VERSION", 0600));
    EXPECT_EQ(6, ReadAsNobody(read));
    ASSERT_EQ(0, chmod("/tmpRoot/etc.defaults/qiroinfo.conf", 0600));
    EXPECT_EQ(8, ReadAsNobody(read));
}

TEST(SysVersionInfo, NullArgumentsLeaveTheCode)
{
    WriteSystem("/", kSettings, kSysVersion);
    LogCapture log;
    SysVersionInfo info;
    int err = 42;
    EXPECT_EQ(-1, UPDTGetSysVersionInfo(nullptr, &info, &err));
    EXPECT_EQ(-1, UPDTGetSysVersionInfo("/", nullptr, &err));
    EXPECT_EQ(-1, UPDTGetSysVersionInfo("/", &info, nullptr));
    EXPECT_EQ(42, err);
    EXPECT_EQ(std::vector<std::string>(3, "bad parameters"), Logged(log));
}

// ---------------------------------------------------------------------------
// Patch version record

const char *const kPatchDir = "/tmp/patch";
const char *const kPatchVersion = "/tmp/patch/VERSION";

struct PatchKey {
    const char *key, *value, *missingMessage;
};
const PatchKey kPatchKeys[] = {
    {"unique", "qiro_x86_model", nullptr},
    {"majorversion", "6", "Fail to read new major version"},
    {"minorversion", "3", "Fail to read new minor version"},
    {"buildphase", "1", "Fail to read new build phase"},
    {"productversion", "6.3", nullptr},
    {"buildnumber", "7400", "Fail to read new build number"},
    {"extractsize", "5000000000", "Fail to get patch size"},
    {"packageextractsize", "2048", "Fail to get package size"},
    {"indexdbextractsize", "300", "Fail to get indexdb size"},
    {"qirohdpackimgextractsize", "4000", "Fail to get qirohdpack size"},
};

// The patch's VERSION with every key, less the one named by skip, after
// the lines of first: the first line of a key is the one that counts.
std::string PatchVersionText(const char *skip = "", const std::string &first = "")
{
    std::string text = first;
    for (const PatchKey &k : kPatchKeys) {
        if (strcmp(k.key, skip) != 0)
            text += std::string(k.key) + "=\"" + k.value + "\"\n";
    }
    return text;
}

int ReadPatch(PatchVersionInfo *pInfo, int *pErr)
{
    memset(pInfo, 0, sizeof(*pInfo));
    return UPDTGetPatchVersionInfo(kPatchDir, pInfo, pErr);
}

TEST(PatchVersionInfo, ReadsEveryKey)
{
    // Through a symbolic link too: the file's status is read with links followed.
    ASSERT_TRUE(WriteFile("/tmp/real/VERSION", PatchVersionText()));
    ASSERT_TRUE(MakeDirs(kPatchDir));
    const char *targets[] = {nullptr, "/tmp/real/VERSION"};
    for (const char *target : targets) {
        SCOPED_TRACE(target ? "symbolic link" : "regular file");
        unlink(kPatchVersion);
        if (target)
            ASSERT_EQ(0, symlink(target, kPatchVersion));
        else
            ASSERT_TRUE(WriteFile(kPatchVersion, PatchVersionText()));
        PatchVersionInfo info;
        int err = -7;
        ASSERT_EQ(0, ReadPatch(&info, &err));
        EXPECT_EQ(-7, err);
        EXPECT_STREQ("qiro_x86_model", info.szUnique);
        EXPECT_STREQ("6.3", info.szProductVersion);
        EXPECT_EQ(6, info.major);
        EXPECT_EQ(3, info.minor);
        EXPECT_EQ(1, info.buildPhase);
        EXPECT_EQ(7400, info.buildNumber);
        EXPECT_EQ(603, info.quelmVersion);
        EXPECT_EQ(5000000000LL, info.extractSize);
        EXPECT_EQ(2048, info.packageExtractSize);
        EXPECT_EQ(300, info.indexdbExtractSize);
        EXPECT_EQ(4000, info.qirohdpackImgExtractSize);
    }
}

TEST(PatchVersionInfo, ProductVersionIsOptional)
{
    struct Case {
        std::string version;
        std::vector<std::string> messages;
    } cases[] = {
        {PatchVersionText("productversion"), {}},
        {PatchVersionText("", "productversion=" + Overlong(33) + "\n"),
         {"Fail to read new product version"}},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(WriteFile(kPatchVersion, c.version));
        LogCapture log;
        PatchVersionInfo info;
        int err = 0;
        ASSERT_EQ(0, ReadPatch(&info, &err));
        EXPECT_STREQ("", info.szProductVersion);
        EXPECT_EQ(c.messages, Logged(log));
    }
}

TEST(PatchVersionInfo, EachMissingKeyGivesItsMessage)
{
    for (const PatchKey &k : kPatchKeys) {
        if (!k.missingMessage)
            continue;
        SCOPED_TRACE(k.key);
        // Missing, without a value, and too long all read as missing.
        const std::string key = k.key;
        const std::string bad[] = {
            PatchVersionText(k.key),
            PatchVersionText("", key + "=\n"),
            PatchVersionText("", key + "=" + Overlong(128) + "\n"),
        };
        for (const std::string &text : bad) {
            ASSERT_TRUE(WriteFile(kPatchVersion, text));
            LogCapture log;
            PatchVersionInfo info;
            int err = 0;
            EXPECT_EQ(-1, ReadPatch(&info, &err));
            EXPECT_EQ(7, err);
            EXPECT_THAT(Logged(log), testing::ElementsAre(k.missingMessage));
        }
    }
}

TEST(PatchVersionInfo, RejectsBadFilesWithTheirCodes)
{
    const std::string theFile = std::string("the file [") + kPatchVersion + "]";
    const std::string bad = std::string("bad buildnumber or version of patch in [") + kPatchVersion + "]: ";
    struct Case {
        const char *name;
        std::string content; // "-" for none, "/" for a directory
        mode_t mode;
        int err;
        std::vector<std::string> messages;
    } cases[] = {
        {"missing", "-", 0644, 7, {theFile}},
        {"empty", "", 0644, 7, {theFile}},
        {"a directory", "/", 0755, 7, {theFile}},
        {"no owner read permission", PatchVersionText(), 0044, 7, {theFile}},
        {"no unique, other keys missing too", "buildphase=1\n", 0644, 9, {}},
        {"unique of 129 characters", PatchVersionText("", "unique=" + Overlong(129) + "\n"), 0644, 9,
         {}},
        {"buildnumber 0", PatchVersionText("", "buildnumber=0\n"), 0644, 7, {bad + "0, 6, 3"}},
        {"buildnumber without digits", PatchVersionText("", "buildnumber=none\n"), 0644, 7,
         {bad + "none, 6, 3"}},
        {"version 0.99", PatchVersionText("", "majorversion=0\nminorversion=99\n"), 0644, 7,
         {bad + "7400, 0, 99"}},
        {"negative major", PatchVersionText("", "majorversion=-1\n"), 0644, 7, {bad + "7400, -1, 3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(kPatchDir);
        ASSERT_TRUE(MakeDirs(kPatchDir));
        ASSERT_TRUE(Place(kPatchVersion, c.content, c.mode));
        LogCapture log;
        PatchVersionInfo info;
        int err = 0;
        EXPECT_EQ(-1, ReadPatch(&info, &err));
        EXPECT_EQ(c.err, err);
        EXPECT_EQ(c.messages, Logged(log));
    }
}

TEST(PatchVersionInfo, NullArgumentsLeaveTheCode)
{
    ASSERT_TRUE(WriteFile(kPatchVersion, PatchVersionText()));
    LogCapture log;
    PatchVersionInfo info;
    int err = 42;
    EXPECT_EQ(-1, UPDTGetPatchVersionInfo(nullptr, &info, &err));
    EXPECT_EQ(-1, UPDTGetPatchVersionInfo(kPatchDir, nullptr, &err));
    EXPECT_EQ(-1, UPDTGetPatchVersionInfo(kPatchDir, &info, nullptr));
    EXPECT_EQ(42, err);
    EXPECT_EQ(std::vector<std::string>(3, "bad parameters"), Logged(log));
}

// ---------------------------------------------------------------------------
// Version gates and blocked packages

SysVersionInfo Sys(int major, int minor, int build, const char *productVersion = "")
{
    SysVersionInfo sys;
    memset(&sys, 0, sizeof(sys));
    sys.major = major;
    sys.minor = minor;
    sys.quelmVersion = major * 100 + minor % 100;
    sys.buildNumber = build;
    sys.buildPhase = 3;
    snprintf(sys.szProductVersion, sizeof(sys.szProductVersion), "%s", productVersion);
    snprintf(sys.szUnique, sizeof(sys.szUnique), "qiro_x86_model");
    return sys;
}

PatchVersionInfo Patch(int major, int build, const char *productVersion = "6.3")
{
    PatchVersionInfo patch;
    memset(&patch, 0, sizeof(patch));
    patch.major = major;
    patch.minor = 3;
    patch.quelmVersion = major * 100 + 3;
    patch.buildNumber = build;
    snprintf(patch.szProductVersion, sizeof(patch.szProductVersion), "%s", productVersion);
    return patch;
}

// The gate's stored code: 0 when it passed (and then nothing is stored).
int Gate(const SysVersionInfo &sys, const PatchVersionInfo &patch, int isRamdisk = 0,
         int isOnDisk = 0)
{
    int err = 0;
    int ret = UPDTCheckVersionAndPackages(&sys, &patch, isRamdisk, isOnDisk, &err);
    EXPECT_EQ(ret == 0, err == 0) << "result " << ret << ", code " << err;
    return err;
}

void EnablePackage(const char *dir)
{
    ASSERT_TRUE(WriteFile(std::string("/var/packages/") + dir + "/enabled", ""));
}

const std::string kBlockedText =
    "<span style=\"color:red\">The following installed packages are not supported in QUELM 6.0. "
    "You must uninstall/disable the packages below before upgrading to QUELM 6.0.</span><br><br>";

TEST(VersionGates, OldVersionGateTextsByVersion)
{
    struct Case {
        int major, minor;
        const char *text;
    } cases[] = {
        {2, 0, "Please upgrade to QUELM 2.1 first."},   {2, 1, "Please upgrade to QUELM 4.3 first."},
        {4, 2, "Please upgrade to QUELM 4.3 first."},   {4, 3, "Please upgrade to QUELM 5.0 first."},
        {4, 99, "Please upgrade to QUELM 5.0 first."},  {5, 0, "Please upgrade to QUELM 5.2-5565 first."},
    };
    for (const Case &c : cases) {
        SysVersionInfo sys = Sys(c.major, c.minor, 5564);
        SCOPED_TRACE(sys.quelmVersion);
        unlink(kMessage);
        LogCapture log;
        EXPECT_EQ(20, Gate(sys, Patch(6, 7400)));
        EXPECT_EQ(std::string("extramsg=\"") + c.text + "\"\n", ReadFile(kMessage));
        EXPECT_EQ(std::vector<std::string>{"orgQUELMVersion=" + std::to_string(sys.quelmVersion)},
                  Logged(log));
        EXPECT_FALSE(FileExists(kUpdateLog));
    }
}

TEST(VersionGates, OldVersionGateComesBeforeBuildOrderAndKeepsOtherLines)
{
    ASSERT_TRUE(WriteFile(kMessage, "other=1\nextramsg=\"older reason\"\n"));
    LogCapture log;
    EXPECT_EQ(20, Gate(Sys(5, 2, 5000), Patch(6, 4000)));
    EXPECT_EQ("other=1\nextramsg=\"Please upgrade to QUELM 5.2-5565 first.\"\n", ReadFile(kMessage));
    EXPECT_EQ(std::vector<std::string>{"orgQUELMVersion=502"}, Logged(log));
}

TEST(VersionGates, FailedMessageWriteKeepsTheCode)
{
    ASSERT_TRUE(MakeDirs(kMessage));
    LogCapture log;
    EXPECT_EQ(20, Gate(Sys(5, 2, 5000), Patch(6, 7400)));
    std::vector<std::string> logged = Logged(log);
    ASSERT_EQ(2u, logged.size());
    EXPECT_THAT(logged[1],
                MatchesRegex("Failed to QKITFileSetKeyValue\\[0x0900 file_set_key_value\\.cpp:[0-9]+\\]"));

    // The blocked-package text is written without looking at the outcome.
    EnablePackage("RecipeBook");
    log.Clear();
    EXPECT_EQ(20, Gate(Sys(6, 1, 7000), Patch(6, 7400)));
    EXPECT_THAT(Logged(log), testing::IsEmpty());
}

TEST(VersionGates, BlockedPackagesStopSystemsBuiltFrom5565To7277)
{
    EnablePackage("tidetable");
    LogCapture log;
    EXPECT_EQ(20, Gate(Sys(6, 1, 7277), Patch(6, 7400)));
    EXPECT_EQ("extramsg=\"" + kBlockedText + "TideTable\"\n", ReadFile(kMessage));
    EXPECT_THAT(Logged(log), testing::IsEmpty());
    EXPECT_FALSE(FileExists(kUpdateLog));

    // Every row enabled: all labels, in table order.
    for (const UPDTPackageRow &row : gBlockedPackages)
        EnablePackage(row.szDir);
    EXPECT_EQ(20, Gate(Sys(5, 2, 5565), Patch(6, 7400)));
    EXPECT_EQ("extramsg=\"" + kBlockedText +
                  "RecipeBook<br>StarChart<br>TideTable<br>BirdWatch<br>ChessClub<br>Lantern<br>"
                  "PaperKite<br>QuillPad<br>RiverGauge<br>MapleNotes<br>Orchard<br>CopperBell\"\n",
              ReadFile(kMessage));
}

TEST(VersionGates, OnlyRegularEnabledFilesCount)
{
    ASSERT_TRUE(MakeDirs("/var/packages/RecipeBook/enabled"));  // a directory
    ASSERT_TRUE(MakeDirs("/var/packages/StarChart"));           // no entry
    ASSERT_EQ(0, symlink("/nowhere", "/var/packages/StarChart/enabled"));
    ASSERT_TRUE(WriteFile("/tmp/flag", ""));
    ASSERT_TRUE(MakeDirs("/var/packages/CopperBell"));
    ASSERT_EQ(0, symlink("/tmp/flag", "/var/packages/CopperBell/enabled"));
    EXPECT_EQ(20, Gate(Sys(6, 1, 7000), Patch(6, 7400)));
    EXPECT_EQ("extramsg=\"" + kBlockedText + "CopperBell\"\n", ReadFile(kMessage));
}

TEST(VersionGates, GatesApplyOnlyOutsideTheInstaller)
{
    EnablePackage("RecipeBook");
    struct Case {
        SysVersionInfo sys;
        int isRamdisk, isOnDisk, err;
    } cases[] = {
        {Sys(6, 1, 7278), 0, 0, 0},  // too new for the package gate
        {Sys(6, 1, 7277), 1, 0, 0},  // installer
        {Sys(4, 2, 3000), 1, 1, 0},  // installer, disk below the old-version floor
        {Sys(6, 1, 7277), 0, 1, 20}, // a disk outside the installer still meets the gates
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sys.buildNumber);
        unlink(kMessage);
        EXPECT_EQ(c.err, Gate(c.sys, Patch(6, 7400), c.isRamdisk, c.isOnDisk));
        EXPECT_EQ(c.err != 0, FileExists(kMessage));
    }
}

TEST(VersionGates, MajorFloorComesFirst)
{
    struct Case {
        int sysMajor, patchMajor, isRamdisk;
        const char *message;
    } cases[] = {
        {1, 6, 1, "orgMajorVersion=1, patch version: 6"},
        {6, 1, 0, "orgMajorVersion=6, patch version: 1"},
        {1, 1, 0, "orgMajorVersion=1, patch version: 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        LogCapture log;
        EXPECT_EQ(13, Gate(Sys(c.sysMajor, 2, 3000), Patch(c.patchMajor, 7400), c.isRamdisk));
        EXPECT_EQ(std::vector<std::string>{c.message}, Logged(log));
        EXPECT_FALSE(FileExists(kMessage));
    }
}

TEST(VersionGates, BuildOrderDependsOnWhereTheSystemIs)
{
    struct Case {
        int isRamdisk, isOnDisk, sysBuild, patchBuild, err;
    } cases[] = {
        {0, 0, 7300, 7300, 10}, {0, 0, 7300, 7301, 0}, {0, 0, 7300, 7299, 10},
        {1, 0, 7300, 7300, 0},  {1, 0, 7300, 7299, 10}, {1, 1, 7300, 7300, 0},
        {1, 1, 7300, 7299, 10}, {0, 1, 7300, 7300, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.isRamdisk << c.isOnDisk << " " << c.patchBuild);
        unlink(kUpdateLog);
        LogCapture log;
        EXPECT_EQ(c.err, Gate(Sys(6, 2, c.sysBuild), Patch(6, c.patchBuild), c.isRamdisk,
                              c.isOnDisk));
        EXPECT_EQ(std::vector<std::string>{"orgBuildNumber = 7300, newBuildNumber=" +
                                           std::to_string(c.patchBuild)},
                  Logged(log));
        EXPECT_EQ(c.err == 0, FileExists(kUpdateLog));
        EXPECT_FALSE(FileExists(kMessage));
    }
}

TEST(VersionGates, SuccessLogsBothVersionsAndLeavesTheMessage)
{
    ASSERT_TRUE(WriteFile(kMessage, "extramsg=\"older reason\"\n"));
    EXPECT_EQ(0, Gate(Sys(6, 2, 7300, "6.2"), Patch(6, 7400, "6.3")));
    EXPECT_EQ(0, Gate(Sys(6, 2, 7300), Patch(6, 7400, "")));
    EXPECT_THAT(ReadFile(kUpdateLog),
                MatchesRegex(std::string(kStamp) + "\tUpgrade from version 6\\.2\\.7300 to version "
                                                   "6\\.3\\.7400\n" +
                             kStamp + "\tUpgrade from version 6\\.2\\.3\\.7300 to version \\.7400\n"));
    EXPECT_EQ("extramsg=\"older reason\"\n", ReadFile(kMessage));
}

TEST(VersionGates, NullArgumentsLeaveTheCode)
{
    SysVersionInfo sys = Sys(6, 2, 7300);
    PatchVersionInfo patch = Patch(6, 7400);
    LogCapture log;
    int err = 42;
    EXPECT_EQ(-1, UPDTCheckVersionAndPackages(nullptr, &patch, 0, 0, &err));
    EXPECT_EQ(-1, UPDTCheckVersionAndPackages(&sys, nullptr, 0, 0, &err));
    EXPECT_EQ(-1, UPDTCheckVersionAndPackages(&sys, &patch, 0, 0, nullptr));
    EXPECT_EQ(42, err);
    EXPECT_EQ(std::vector<std::string>(3, "bad parameters"), Logged(log));
}

TEST(VersionCompare, OrdersDottedVersions)
{
    struct Case {
        const char *a, *b;
        int result;
    } cases[] = {
        {"6.1", "6.0.2", 1},
        {"6.0", "6.0.1", -1},
        {"6.0.beta", "6.0.rc", -1},
        {"6.0.alpha", "6.0.0", -1},
        {"6.0", "6.0.alpha", -1},  // any further component is newer than none
        {"6.0.", "6.0", 0},
        {"6.0.RC", "6.0.rc", 0},
        {"6.0.rc", "6.0.Beta", 1},
        {"10.0", "9.9", 1},
        {"6.0.", "6.0.1", -1},
        {"", "6", -1},
        {"6", "", 1},
        {"", "", 0},
        {nullptr, "6", 0},
        {"6", nullptr, 0},
        // Only the first 31 characters count.
        {"1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.12", "1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.13", 0},
        {"1.1.1.1.1.1.1.1.1.1.1.1.1.1.12", "1.1.1.1.1.1.1.1.1.1.1.1.1.1.13", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.a ? c.a : "NULL") << " vs " << (c.b ? c.b : "NULL"));
        EXPECT_EQ(c.result, UPDTVersionCompare(c.a, c.b));
        if (c.a && c.b) {
            EXPECT_EQ(-c.result, UPDTVersionCompare(c.b, c.a));
        }
    }
}

} // namespace
