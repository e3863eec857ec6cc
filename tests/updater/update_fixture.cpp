#include "update_fixture.h"

#include "checksum_file.h"
#include "updater.h"

#include <stdio.h>
#include <string.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace updtest {

const char kPatchDir[] = "/tmp/up d'ate";
const char kVolume[] = "/volume1";

using qirotest::WriteFile;

bool WritePlatform(const std::string &extra)
{
    return WriteFile("/etc.defaults/qiroinfo.conf",
                     "unique=\"qiro_x86_fixture\"\nsupportraid=\"yes\"\n" + extra) &&
           WriteFile("/etc.defaults/VERSION",
                     "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
                     "productversion=\"6.2\"\nbuildnumber=\"8000\"\n");
}

bool MakeXzArchive(const std::string &path, uint64_t cbRaw)
{
    return qirotest::RunExitCode({"/bin/sh", "-c",
                                  "head -c \"$1\" /dev/urandom | tr '\\200-\\377' '\\000-\\177' "
                                  "| /usr/bin/xz -0 -T0 > \"$2\"",
                                  "sh", std::to_string(cbRaw), path}) == 0;
}

bool BuildPatch(const PatchContent &content)
{
    const std::string dir = kPatchDir;
    // Not from inside the directory that goes.
    if (chdir("/") != 0)
        return false;
    qirotest::RemoveTree(dir);
    bool ok = qirotest::MakeDirs(dir) &&
              WriteFile(dir + "/VERSION",
                        "unique=\"qiro_x86_fixture\"\nmajorversion=\"6\"\nminorversion=\"2\"\n"
                        "buildphase=\"0\"\nproductversion=\"6.2\"\nbuildnumber=\"8100\"\n"
                        "extractsize=\"300\"\npackageextractsize=\"10\"\n"
                        "indexdbextractsize=\"10\"\nqirohdpackimgextractsize=\"10\"\n");
    if (content.bBootImages) {
        ok = ok && WriteFile(dir + "/zImage", "new zImage " + Noise(40 * 1024)) &&
             WriteFile(dir + "/rd.gz", "new rd.gz " + Noise(30 * 1024));
        if (content.bGrubCksum)
            ok = ok && WriteFile(dir + "/grub_cksum.qiro", "new grub " + Noise(512));
    }
    if (content.cbArchive > 0)
        ok = ok && MakeXzArchive(dir + "/hda1.tgz", content.cbArchive);
    if (content.bPackages) {
        ok = ok && WriteFile(dir + "/packages/pkgA.spk", Noise(4096)) &&
             WriteFile(dir + "/packages/pkgB.spk", Noise(4096)) &&
             WriteFile(dir + "/indexdb.txz", Noise(2048)) &&
             WriteFile(dir + "/qirohdpack_img.txz", Noise(2048));
    }
    if (!content.ubootScript.empty())
        ok = ok && WriteFile(dir + "/uboot_do_upd.sh", content.ubootScript, 0755);
    for (const std::string &name : content.extraFiles)
        ok = ok && WriteFile(dir + "/" + name, name + " " + Noise(700));
    return ok && qirotest::InstallCksum() && qirotest::ChecksumFileWrite(dir);
}

bool EnterPatch()
{
    snprintf(gUpdateDir, sizeof(gUpdateDir), "%s", kPatchDir);
    return chdir(kPatchDir) == 0;
}

bool Volume::Create(uint64_t cbSize)
{
    snprintf(gVolumePath, sizeof(gVolumePath), "%s", kVolume);
    return dev_.Create({"/dev/qirovolume1"}, cbSize, "ext4") &&
           qirotest::MountFs(dev_.Node(), kVolume, "ext4");
}

uint64_t Volume::FreeKB() const
{
    sync();
    struct statfs sfs;
    if (statfs(kVolume, &sfs) != 0)
        return 0;
    return ((uint64_t)sfs.f_bavail * (uint64_t)sfs.f_bsize) >> 10;
}

bool MountSystemPartition(const std::string &dir)
{
    return qirotest::MountFs("/dev/md0", dir, "ext4");
}

bool IsMounted(const std::string &dir)
{
    std::istringstream mounts(qirotest::ReadFile("/proc/mounts"));
    std::string dev, point, rest;
    while (mounts >> dev >> point && std::getline(mounts, rest)) {
        if (point == dir)
            return true;
    }
    return false;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

} // namespace updtest
