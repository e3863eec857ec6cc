#include "updater.h"
#include "updater_util.h"

#include "log_capture.h"
#include "sandbox.h"
#include "vquelm_standins.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/mount.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

using qirotest::FileExists;
using qirotest::LogCapture;
using qirotest::MakeDirs;
using qirotest::MountFs;
using qirotest::ReadFile;
using qirotest::WriteFile;

namespace {

// What the updater logs: default facility, LOG_ERR.
const int kErr = LOG_USER | LOG_ERR;

const char *const kVerdict = "/tmp/customized_reason";
const std::string kPatchDir = "/tmp/patch dir";

const char *const kEnglish =
    "not_enough_version=\"Please upgrade to %s first.\"\n"
    "incompatible_desc=\"Not supported any more:\"\n"
    "never_support_desc=\"Never supported:\"\n"
    "full_volume_desc=\"No room for the packages.\"\n"
    "confirm_continue=\"Continue?\"\n";
const char *const kGerman =
    "not_enough_version=\"Zuerst auf %s aktualisieren.\"\n"
    "incompatible_desc=\"Nicht mehr unterstützt:\"\n"
    "never_support_desc=\"Nie unterstützt:\"\n"
    "full_volume_desc=\"Kein Platz für die Pakete.\"\n"
    "confirm_continue=\"Fortfahren?\"\n";

std::string Item(const char *szLabel)
{
    return std::string("<li style=\"list-style-position: inside;\">") + szLabel + "</li>";
}

std::string Verdict(const std::string &canContinue, const std::string &reason)
{
    return "can_continue=" + canContinue + "\nreason=" + reason + "\n";
}

bool EnablePackage(const char *szDir)
{
    return WriteFile(std::string("/var/packages/") + szDir + "/enabled", "");
}

// A running system and the patch of "/tmp/patch dir" with texts in English
// and German; the updater was started as "/tmp/patch dir/updater".
class PreCheck : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SetSystem(7300, 6, 0));
        ASSERT_TRUE(SetPlatform(""));
        ASSERT_TRUE(SetPatch(1000));
        ASSERT_TRUE(WriteFile(kPatchDir + "/texts/enu/strings", kEnglish));
        ASSERT_TRUE(WriteFile(kPatchDir + "/texts/ger/strings", kGerman));
        snprintf(gProgramPath, sizeof(gProgramPath), "%s/updater", kPatchDir.c_str());
        snprintf(gLanguage, sizeof(gLanguage), "%s", "enu");
    }

    static bool SetSystem(int build, int major, int minor)
    {
        return WriteFile("/etc.defaults/VERSION",
                         "majorversion=\"" + std::to_string(major) + "\"\nminorversion=\"" +
                             std::to_string(minor) + "\"\nbuildphase=\"0\"\nbuildnumber=\"" +
                             std::to_string(build) + "\"\n");
    }

    static bool SetPlatform(const std::string &extra)
    {
        return WriteFile("/etc.defaults/qiroinfo.conf", "unique=\"qiro_x86_64\"\n" + extra);
    }

    static bool SetPatch(int packageKB)
    {
        return WriteFile(kPatchDir + "/VERSION",
                         "unique=\"qiro_x86_64\"\nmajorversion=\"6\"\nminorversion=\"1\"\n"
                         "buildphase=\"0\"\nbuildnumber=\"7400\"\nextractsize=\"100000\"\n"
                         "packageextractsize=\"" + std::to_string(packageKB) + "\"\n"
                         "indexdbextractsize=\"10\"\nqirohdpackimgextractsize=\"10\"\n");
    }

    // An internal volume with this much room.
    static bool MountVolume1(const std::string &size)
    {
        return MountFs("tmpfs", "/volume1", "tmpfs", 0, "size=" + size);
    }
};

TEST_F(PreCheck, NothingToReportLeavesAnEmptyReason)
{
    struct Case {
        const char *programPath;
        const char *cwd;
    } cases[] = {
        {"/tmp/patch dir/updater", "/"},
        {"updater", "/tmp/patch dir"},   // started by a bare name: texts of "."
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(WriteFile(kVerdict, "can_continue=no\nreason=stale\nother=1\n"));
        snprintf(gProgramPath, sizeof(gProgramPath), "%s", c.programPath);
        ASSERT_EQ(0, chdir(c.cwd));
        LogCapture log;
        EXPECT_EQ(0, UPDTPreCheck()) << c.programPath;
        EXPECT_EQ(Verdict("yes", ""), ReadFile(kVerdict)) << log.Dump();
        EXPECT_FALSE(log.Contains("Inform user"));
    }
}

TEST_F(PreCheck, ReasonListsPackagesAndLackOfRoomInTheUsersLanguage)
{
    const UPDTPackageRow *const rows = gBlockedPackages;
    struct Case {
        std::vector<const char *> enabled;
        const char *volumeSize;  // nullptr: no internal volume mounted
        const char *language;
        std::string reason;
    } cases[] = {
        {{rows[0].szDir}, "4m", "enu",
         "Not supported any more:" + Item(rows[0].szLabel) + "<br><br>Continue?"},
        {{}, "1m", "enu", "No room for the packages.<br>Continue?"},
        {{rows[10].szDir}, nullptr, "enu",
         "Never supported:" + Item(rows[10].szLabel) + "<br><br>Continue?"},
        // Both lists in table order (never-supported: row 12 before 11),
        // then the lack of room.
        {{rows[11].szDir, rows[10].szDir, rows[8].szDir, rows[2].szDir, "MapleNote"}, "1m", "enu",
         "Not supported any more:" + Item(rows[2].szLabel) + Item(rows[8].szLabel) +
             Item("MapleNote") + "<br>Never supported:" + Item(rows[11].szLabel) +
             Item(rows[10].szLabel) + "<br>No room for the packages.<br>Continue?"},
        {{rows[1].szDir}, "1m", "ger",
         "Nicht mehr unterstützt:" + Item(rows[1].szLabel) +
             "<br>Kein Platz für die Pakete.<br>Fortfahren?"},
    };
    for (const Case &c : cases) {
        qirotest::RemoveTree("/var/packages");
        for (const char *szDir : c.enabled)
            ASSERT_TRUE(EnablePackage(szDir));
        umount2("/volume1", MNT_DETACH);
        ASSERT_TRUE(!c.volumeSize || MountVolume1(c.volumeSize));
        snprintf(gLanguage, sizeof(gLanguage), "%s", c.language);
        LogCapture log;
        EXPECT_EQ(62, UPDTPreCheck()) << c.reason;
        EXPECT_EQ(Verdict("yes", c.reason), ReadFile(kVerdict));
        EXPECT_TRUE(log.Contains("Inform user or block update flow", kErr)) << log.Dump();
    }
}

TEST_F(PreCheck, RefusesTooOldSystemsWithThePatchsText)
{
    struct Case {
        int major, minor;
        const char *osName;  // nullptr: no "os_name", so "QUELM"
        const char *text;
        const char *reason;
    } cases[] = {
        {5, 0, nullptr, "Please upgrade to %s first.", "Please upgrade to QUELM 5.2-5565 first."},
        {2, 0, "QOS", "Upgrade to %s", "Upgrade to QOS 2.1"},
        {2, 1, nullptr, "%s", "QUELM 4.3"},
        {4, 2, nullptr, "%s", "QUELM 4.3"},
        {4, 3, nullptr, "%s", "QUELM 5.0"},
        {4, 99, nullptr, "%s", "QUELM 5.0"},
        // Never a format: one "%s" filled, "%%" is "%", the rest stays.
        {5, 2, nullptr, "100%% sure: %s %d%n %x %s %", "100% sure: QUELM 5.2-5565 %d%n %x %s %"},
        {5, 2, nullptr, "no placeholder %%s", "no placeholder %s"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(SetSystem(5564, c.major, c.minor));
        ASSERT_TRUE(SetPlatform(c.osName ? std::string("os_name=\"") + c.osName + "\"\n" : ""));
        ASSERT_TRUE(WriteFile(kPatchDir + "/texts/enu/strings",
                              std::string("not_enough_version=\"") + c.text + "\"\n"));
        unlink(kVerdict);
        LogCapture log;
        EXPECT_EQ(62, UPDTPreCheck()) << c.text;
        EXPECT_EQ(Verdict("no", c.reason), ReadFile(kVerdict));
        EXPECT_TRUE(log.Contains("Version not enough", kErr)) << log.Dump();
        EXPECT_TRUE(log.Contains("orgQUELMVersion=" + std::to_string(c.major * 100 + c.minor)));
    }
}

TEST_F(PreCheck, AnEmptyRefusalGoesOnToThePackages)
{
    ASSERT_TRUE(SetSystem(5564, 5, 0));
    ASSERT_TRUE(WriteFile(kPatchDir + "/texts/enu/strings", "confirm_continue=\"Continue?\"\n"));
    LogCapture log;
    EXPECT_EQ(0, UPDTPreCheck());
    EXPECT_EQ(Verdict("yes", ""), ReadFile(kVerdict));
    EXPECT_TRUE(log.Contains("Failed to find key [0x2000", kErr)) << log.Dump();
    EXPECT_FALSE(log.Contains("Version not enough"));

    // Even a too-old system with an enabled package gets the package list.
    ASSERT_TRUE(EnablePackage(gBlockedPackages[0].szDir));
    EXPECT_EQ(62, UPDTPreCheck());
    EXPECT_EQ(Verdict("yes", Item(gBlockedPackages[0].szLabel) + "<br><br>Continue?"),
              ReadFile(kVerdict));
}

TEST_F(PreCheck, StopsWithoutItsOwnVerdictWhenItCannotJudge)
{
    struct Case {
        const char *what;
        std::string language;
        bool systemVersion, patchVersion;
        int systemBuild;
        const char *verdict;  // what is left in the verdict file; nullptr: none
        const char *log;
    } cases[] = {
        {"texts missing", "fra", true, true, 7300, nullptr,
         "Failed to get strings! /tmp/patch dir/texts/fra/strings[0x"},
        {"system VERSION missing", "enu", false, true, 7300, nullptr,
         "Failed to get system info, errorNum = 6"},
        {"patch VERSION missing", "enu", true, false, 7300, nullptr,
         "Failed to get patch info, errorNum = 7"},
        // The empty refusal was written before the patch was read.
        {"old system, patch VERSION missing", "enu", true, false, 5564, "can_continue=no\nreason=\n",
         "soft check failed"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(WriteFile(kVerdict, "can_continue=yes\nreason=\n"));
        ASSERT_TRUE(WriteFile(kPatchDir + "/texts/enu/strings", "confirm_continue=\"Continue?\"\n"));
        unlink("/etc.defaults/VERSION");
        ASSERT_TRUE(!c.systemVersion || SetSystem(c.systemBuild, 5, 0));
        unlink((kPatchDir + "/VERSION").c_str());
        ASSERT_TRUE(!c.patchVersion || SetPatch(1000));
        snprintf(gLanguage, sizeof(gLanguage), "%s", c.language.c_str());
        LogCapture log;
        EXPECT_EQ(62, UPDTPreCheck()) << c.what;
        EXPECT_EQ(c.verdict != nullptr, FileExists(kVerdict)) << c.what;
        if (c.verdict) {
            EXPECT_EQ(c.verdict, ReadFile(kVerdict));
        }
        EXPECT_TRUE(log.Contains(c.log, kErr)) << log.Dump();
    }
}

// The host of a virtual-machine guest decides first; its refusals leave no
// verdict file.
TEST_F(PreCheck, VirtualEditionAsksTheHostFirst)
{
    using qirotest::VquelmHostReply;
    using qirotest::VquelmPackageReply;
    struct Case {
        std::string hostReply, packageReply;
        int packageStatus;
        int result;
    } cases[] = {
        {VquelmHostReply("7266", "0"), VquelmPackageReply("1.1.0-7203"), 0, 59},
        {VquelmHostReply("7300", "0"), "", 1, 63},
        {"not json", VquelmPackageReply("1.1.0-7203"), 0, 60},
        {VquelmHostReply("7300", "0"), VquelmPackageReply("1.1"), 0, 60},
        {VquelmHostReply("7300", "0"), VquelmPackageReply("1.1.0-7203"), 0, 0},
    };
    ASSERT_TRUE(SetPlatform("qirobios=\"qvirt6\"\n"));
    for (const Case &c : cases) {
        ASSERT_TRUE(qirotest::InstallVquelmQueryTool(c.hostReply, c.packageReply, c.packageStatus));
        ASSERT_TRUE(WriteFile(kVerdict, "can_continue=yes\nreason=\n"));
        LogCapture log;
        EXPECT_EQ(c.result, UPDTPreCheck()) << c.hostReply << " " << c.packageReply;
        EXPECT_EQ(c.result == 0, FileExists(kVerdict));
        EXPECT_EQ(c.result != 0,
                  log.Contains("Host QUELM version or package version is not enough", kErr));
    }
}

TEST_F(PreCheck, OtherPlatformsDoNotAskTheHost)
{
    ASSERT_TRUE(qirotest::InstallVquelmQueryTool("not json", ""));
    EXPECT_EQ(0, UPDTPreCheck());
    EXPECT_FALSE(FileExists(qirotest::VquelmToolCalls()));
}

TEST(PackageSizeFullVolume, NeedsRoomOnAnInternalVolumeWhenThereIsOne)
{
    struct Mount {
        const char *dir;
        const char *size;
        unsigned long flags;
    };
    struct Case {
        std::vector<Mount> mounts;
        int64_t packageKB;
        int result;
    } cases[] = {
        {{}, 1000000, 0},                                         // no volume at all
        {{{"/volume1", "4m", 0}}, 2047, 0},                       // 4096 KB > 2 x 2047
        {{{"/volume1", "4m", 0}}, 2048, -1},                      // strictly more needed
        {{{"/volumeUSB1/usbshare", "1m", 0}}, 1000000, 0},        // external only
        {{{"/volume2", "1m", MS_RDONLY}}, 1000000, 0},            // read-only: not listed
        {{{"/volumeUSB1/usbshare", "1m", 0}, {"/volume1", "1m", 0}}, 1000, -1},
        {{{"/volume1", "1m", 0}, {"/volume2", "8m", 0}}, 1000, 0}, // the second has room
    };
    for (const Case &c : cases) {
        for (const char *dir : {"/volume1", "/volume2", "/volumeUSB1/usbshare"})
            umount2(dir, MNT_DETACH);
        for (const Mount &m : c.mounts) {
            ASSERT_TRUE(MakeDirs(m.dir));
            ASSERT_TRUE(MountFs("tmpfs", m.dir, "tmpfs", m.flags, std::string("size=") + m.size));
        }
        PatchVersionInfo patch = {};
        patch.packageExtractSize = c.packageKB;
        LogCapture log;
        EXPECT_EQ(c.result, CheckPackageSizeFullVolume(&patch)) << c.packageKB;
        EXPECT_TRUE(log.Contains("CheckPackageSizeFullVolume, err=" + std::to_string(c.result), kErr))
            << log.Dump();
    }
    EXPECT_FALSE(FileExists("/tmp/update.message")) << "no message for the user";
    EXPECT_EQ(-1, CheckPackageSizeFullVolume(nullptr));
}

} // namespace
