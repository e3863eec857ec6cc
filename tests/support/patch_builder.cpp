#include "patch_builder.h"

#include "checksum_file.h"
#include "sandbox.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>


namespace qirotest {

const char kApplianceUnique[] = "qiro_x86_e2e";

namespace {

const char kWorkDir[] = "/tmp/.qirotest-patch";
const char kBootMount[] = "/tmp/.qirotest-boot";
const char kBootDevice[] = "/dev/qiroboot2";

bool Sh(const std::string &script, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunExitCode(argv) == 0;
}

// A tar of cb bytes of 7-bit noise (it barely compresses, so the archive's
// size follows cb), compressed with xz into xzPath.
bool MakeSystemArchive(uint64_t cb, const std::string &xzPath)
{
    const std::string content = std::string(kWorkDir) + "/system";
    RemoveTree(content);
    return MakeDirs(content) &&
           Sh("head -c \"$1\" /dev/urandom | tr '\\200-\\377' '\\000-\\177' > \"$2/blob\" && "
              "echo 'buildnumber=\"8100\"' > \"$2/VERSION\" && "
              "tar -C \"$2\" -cf \"$3\" blob VERSION && /usr/bin/xz -0 -T0 -c \"$3\" > \"$4\"",
              {std::to_string(cb), content, ArchiveTarPath(), xzPath});
}

uint64_t FileSize(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (uint64_t)st.st_size : 0;
}

bool CopyProgram(const std::string &from, const std::string &to)
{
    return RunExitCode({"/bin/cp", from, to}) == 0 && chmod(to.c_str(), 0755) == 0;
}

// Runs fn with "/dev/qiroboot2" mounted at kBootMount.
template <typename Fn> bool WithBootPartition(Fn fn)
{
    if (!MakeDirs(kBootMount) || !MountFs(kBootDevice, kBootMount, "ext2"))
        return false;
    bool ok = fn(std::string(kBootMount));
    return Unmount(kBootMount) && ok;
}

} // namespace

std::map<std::string, std::string> FilesIn(const std::string &dir)
{
    std::map<std::string, std::string> files;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return files;
    while (struct dirent *e = readdir(d)) {
        if (e->d_type == DT_REG)
            files[e->d_name] = ReadFile(dir + "/" + e->d_name);
    }
    closedir(d);
    return files;
}

std::string ArchiveTarPath()
{
    return std::string(kWorkDir) + "/hda1.tar";
}

bool WriteAppliance(int buildNumber, const std::string &extraConf)
{
    return WriteFile("/etc.defaults/qiroinfo.conf", std::string("unique=\"") + kApplianceUnique +
                                                        "\"\nsupportraid=\"yes\"\n" + extraConf) &&
           WriteFile("/etc.defaults/VERSION",
                     "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
                     "productversion=\"6.2\"\nbuildnumber=\"" +
                         std::to_string(buildNumber) + "\"\n");
}

bool BuildPatch(const PatchLayout &layout)
{
    const std::string &dir = layout.dir;
    RemoveTree(dir);
    if (!MakeDirs(dir) || !MakeDirs(kWorkDir) || !InstallCksum())
        return false;

    bool ok = true;
    int64_t extractKB = layout.extractKB;
    if (layout.cbArchive > 0) {
        ok = MakeSystemArchive(layout.cbArchive, dir + "/hda1.tgz");
        if (extractKB < 0)
            extractKB = (int64_t)(FileSize(ArchiveTarPath()) / 1024 + 1);
    }
    if (extractKB < 0)
        extractKB = 0;
    ok = ok && WriteFile(dir + "/VERSION",
                         "unique=\"" + layout.unique + "\"\nmajorversion=\"" +
                             std::to_string(layout.major) + "\"\nminorversion=\"" +
                             std::to_string(layout.minor) +
                             "\"\nbuildphase=\"0\"\nproductversion=\"6.2\"\nbuildnumber=\"" +
                             std::to_string(layout.buildNumber) + "\"\nextractsize=\"" +
                             std::to_string(extractKB) + "\"\npackageextractsize=\"" +
                             std::to_string(layout.packageExtractKB) +
                             "\"\nindexdbextractsize=\"8\"\nqirohdpackimgextractsize=\"8\"\n");
    for (const char *image : {"zImage", "rd.gz", "grub_cksum.qiro"}) {
        if (std::string(image) == "grub_cksum.qiro" && !layout.bGrubCksum)
            continue;
        ok = ok && WriteFile(dir + "/" + image, std::string("new ") + image + " " + Noise(8192));
    }
    if (layout.bPackages) {
        ok = ok && WriteFile(dir + "/packages/pkgA.spk", "pkgA " + Noise(4096)) &&
             WriteFile(dir + "/packages/pkgB.spk", "pkgB " + Noise(4096)) &&
             WriteFile(dir + "/indexdb.txz", "indexdb " + Noise(2048)) &&
             WriteFile(dir + "/qirohdpack_img.txz", "qirohdpack " + Noise(2048));
    }
    for (const auto &file : layout.extraFiles)
        ok = ok && WriteFile(dir + "/" + file.first, file.second,
                             file.second.compare(0, 2, "#!") == 0 ? 0755 : 0644);
    if (!layout.program.empty())
        ok = ok && CopyProgram(layout.program, dir + "/updater");
    return ok && ChecksumFileWrite(dir);
}

std::map<std::string, std::string> OldBootImages(bool bLeftovers)
{
    std::map<std::string, std::string> images;
    std::vector<std::string> names = {"zImage", "rd.gz", "grub_cksum.qiro"};
    if (bLeftovers)
        names.insert(names.end(), {"hda1.tgz", "updater", "VERSION"});
    for (const std::string &name : names)
        images[name] = "old " + name + "\n";
    return images;
}

bool SeedBootPartition(bool bLeftovers)
{
    return WithBootPartition([&](const std::string &mnt) {
        bool ok = true;
        for (const auto &file : FilesIn(mnt))
            ok = ok && unlink((mnt + "/" + file.first).c_str()) == 0;
        for (const auto &image : OldBootImages(bLeftovers))
            ok = ok && WriteFile(mnt + "/" + image.first, image.second);
        return ok && InstallCksum() && ChecksumFileWrite(mnt);
    });
}

std::map<std::string, std::string> BootPartitionFiles()
{
    std::map<std::string, std::string> files;
    WithBootPartition([&](const std::string &mnt) {
        files = FilesIn(mnt);
        return true;
    });
    return files;
}

} // namespace qirotest
