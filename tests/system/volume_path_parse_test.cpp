#include "qirosystem.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <string.h>
#include <syslog.h>

#include <functional>
#include <string>

using qirotest::LogCapture;

namespace {

TEST(VolumeNumGet, PrefixTable)
{
    struct Case {
        const char *path;
        int result;
        int volNum;
        int volType;
    } cases[] = {
        {"/volume1/share", 1, 1, VOL_TYPE_INTERNAL},
        {"/volume12", 1, 12, VOL_TYPE_INTERNAL},
        {"/volume", 1, 0, VOL_TYPE_INTERNAL},
        {"/volume7/", 1, 7, VOL_TYPE_INTERNAL},
        {"/volumeX3/a", 1, 3, VOL_TYPE_X},
        {"/volumeX", 1, 0, VOL_TYPE_X},
        {"/volumeUSB2/usbshare1", 1, 2, VOL_TYPE_USB},
        {"/volumeUSBz", 1, 0, VOL_TYPE_USB},        // rest not tested
        {"/volumeSATA4/satashare", 1, 4, VOL_TYPE_SATA},
        {"/volumeSATA/satashare", 1, 0, VOL_TYPE_SATA},
        {"/volumeGluster5/g", 1, 5, VOL_TYPE_GLUSTER},
        {"/volume1a", 0, 0, 0},                     // only looks like a volume
        {"/volume1.snap_2/x", 0, 0, 0},             // snapshots are no number
        {"/volumeXy", 0, 0, 0},
        {"/volumes/1", 0, 0, 0},
        {"/volume-1", 0, 0, 0},
        {"/Volume1", 0, 0, 0},
        {"/mnt/x", 0, 0, 0},
        {"volume1", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Case &c : cases) {
        LogCapture log;
        VOL_NUM_INFO info = {-99, -99};
        EXPECT_EQ(c.result, QIROVolumeNumGet(c.path, &info)) << c.path;
        bool logged = log.Contains(std::string("NOT supported volume path: ") + c.path, LOG_USER | LOG_DEBUG);
        if (c.result == 1) {
            EXPECT_EQ(c.volNum, info.volNum) << c.path;
            EXPECT_EQ(c.volType, info.volType) << c.path;
            EXPECT_FALSE(logged) << c.path;
        } else {
            EXPECT_EQ(-99, info.volNum) << c.path;
            EXPECT_EQ(-99, info.volType) << c.path;
            EXPECT_TRUE(logged) << c.path << "\n" << log.Dump();
        }
    }
}

TEST(VolumePathParse, PathTable)
{
    const std::string longWord(5000, 'w');
    const std::string longUsb = "/volumeUSB1/usbshare" + longWord + "/x";
    const std::string longSata = "/volumeSATA1/satashare" + longWord;
    struct Case {
        std::string path;
        int result;
        const char *volPath;
        int volType;
    } cases[] = {
        {"/volume2.snap_5/dir", 0, "/volume2.snap_5", VOL_TYPE_INTERNAL},
        {"/volume2.snap_5", 0, "/volume2.snap_5", VOL_TYPE_INTERNAL},
        {"/volume2.snap_x/dir", 0, "/volume2", VOL_TYPE_INTERNAL},
        {"/volume3/share/file", 0, "/volume3", VOL_TYPE_INTERNAL},
        {"/volume3", 0, "/volume3", VOL_TYPE_INTERNAL},
        {"/volume3abc", 0, "/volume3", VOL_TYPE_INTERNAL},
        {"/volumeGluster4/a", 0, "/volumeGluster4", VOL_TYPE_GLUSTER},
        {"/volumeX6/a/b", 0, "/volumeX6", VOL_TYPE_X},
        {"/volumeUSB1/usbshare2-3/x", 0, "/volumeUSB1/usbshare2-3", VOL_TYPE_USB},
        {"/volumeUSB1/usbshare9/x", 0, "/volumeUSB1/usbshare9", VOL_TYPE_USB},
        {"/volumeUSB1/usbshareABC", 0, "/volumeUSB1/usbshareABC", VOL_TYPE_USB},
        {"/volumeSATA1/satashare3-4/x", 0, "/volumeSATA1/satashare3-4", VOL_TYPE_SATA},
        {"/volumeSATA1/satashare/x", 0, "/volumeSATA1/satashare", VOL_TYPE_SATA},
        {"/volumeSATA/satashare5-6/x", 0, "/volumeSATA/satashare5-6", VOL_TYPE_SATA},
        {"/volumeSATA/satashare", 0, "/volumeSATA/satashare", VOL_TYPE_SATA},
        {"/volumeSATA/satashare7", 0, "/volumeSATA/satashare", VOL_TYPE_SATA},
        // Paths that only look like volumes or shares.
        {"/volumeSATA1/other/x", -1, nullptr, 0},
        {"/volumeSATA1/satashares/x", -1, nullptr, 0},
        {"/volumeUSB1/share/x", -1, nullptr, 0},
        {"/volumeUSB1/", -1, nullptr, 0},
        {"/volumeUSB", -1, nullptr, 0},
        {"/volumeSATA/other", -1, nullptr, 0},
        {"/volume", -1, nullptr, 0},
        {"/volumeX/a", -1, nullptr, 0},
        {"/mnt/volume1", -1, nullptr, 0},
        {"", -1, nullptr, 0},
        // A share word longer than any buffer is read in part and cut.
        {longUsb, 0, nullptr, VOL_TYPE_USB},
        {longSata, -1, nullptr, 0},
    };
    for (const Case &c : cases) {
        const std::string shown = c.path.substr(0, 60);
        VOL_PATH_INFO info;
        memset(&info, 0x5A, sizeof(info));
        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(c.result, QIROVolumePathParse(c.path.c_str(), &info)) << shown;
        EXPECT_EQ(0, QKITErrGet()) << shown;
        if (c.result != 0) {
            EXPECT_EQ(0x5A, (unsigned char)info.szVolPath[0]) << shown;
            continue;
        }
        EXPECT_EQ(c.volType, info.volType) << shown;
        if (c.volPath != nullptr) {
            EXPECT_STREQ(c.volPath, info.szVolPath) << shown;
        } else {
            // Cut to the field: 127 characters of "/volumeUSB1/usbshareww...".
            ASSERT_EQ(127u, strnlen(info.szVolPath, sizeof(info.szVolPath))) << shown;
            EXPECT_EQ(longUsb.substr(0, 127), info.szVolPath);
        }
    }
}

TEST(VolumePaths, NullArgumentsSetTheRecord)
{
    VOL_NUM_INFO num;
    VOL_PATH_INFO path;
    const std::function<int()> calls[] = {
        [&] { return QIROVolumeNumGet(nullptr, &num); },
        [&] { return QIROVolumeNumGet("/volume1", nullptr); },
        [&] { return QIROVolumePathParse(nullptr, &path); },
        [&] { return QIROVolumePathParse("/volume1", nullptr); },
    };
    for (size_t i = 0; i < sizeof(calls) / sizeof(calls[0]); i++) {
        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(-1, calls[i]()) << i;
        EXPECT_EQ(QKIT_ERR_BAD_PARAMETERS, QKITErrGet()) << i;
        EXPECT_STREQ("volume_path_parse.cpp", QKITErrFileGet()) << i;
    }
}

} // namespace
