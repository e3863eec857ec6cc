// update_bench: a complete update run against the same work done by the raw
// tools alone, side by side.
//
//     scripts/sandbox build/bench/update_bench [ARCHIVE_MIB]
//
// The update run installs a patch whose system archive holds ARCHIVE_MIB
// (default 256) MiB onto the sandbox's appliance: the boot images go to
// "/dev/qiroboot2" with backup and verification, the archive is decompressed
// onto "/volume1" with its checksum line. The raw tools do the same work,
// once before and once after the run: xz decompression onto the volume, a
// copy of the boot images into the boot partition, cksum of the boot
// partition's files and of the placed archive. The run's fixed pauses (five seconds before each verification,
// and the part of the decompression's one-second polls that comes after
// xz has finished) are left out of its time for the ratio. The updater's
// peak resident memory is printed as well: it should not grow with the
// archive. Runs only inside the sandbox, which it leaves as it found it.
#include "checksum_file.h"
#include "patch_builder.h"
#include "progress_recorder.h"
#include "sandbox.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kXzTimes[] = "/tmp/.bench-xz-times";
const char kBootMount[] = "/tmp/.bench-boot";

double Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

double Timed(const std::vector<std::string> &argv)
{
    double t0 = Now();
    if (qirotest::RunExitCode(argv) != 0) {
        fprintf(stderr, "update_bench: %s failed\n", argv.back().c_str());
        exit(1);
    }
    return Now() - t0;
}

double Shell(const std::string &script)
{
    return Timed({"/bin/sh", "-c", script});
}

// The peak resident set ("VmHWM") of a live process, in KiB; 0 when gone.
long PeakRssKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0)
            return atol(line.c_str() + 6);
    }
    return 0;
}

struct RunResult {
    double seconds = 0;
    int exitCode = -1;
    long peakKiB = 0;         // the updater process itself, sampled
    long childrenPeakKiB = 0; // its largest waited-for descendant
};

RunResult RunUpdater(const std::string &program)
{
    RunResult r;
    double t0 = Now();
    pid_t pid = fork();
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    memset(&ru, 0, sizeof(ru));
    for (;;) {
        long kib = PeakRssKiB(pid);
        if (kib > r.peakKiB)
            r.peakKiB = kib;
        pid_t w = wait4(pid, &status, WNOHANG, &ru);
        if (w == pid || w < 0)
            break;
        usleep(5000);
    }
    r.seconds = Now() - t0;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.childrenPeakKiB = ru.ru_maxrss;
    return r;
}

// How long xz worked inside the update run, from the wrapper's stamps.
double XzBusySeconds()
{
    std::ifstream in(kXzTimes);
    double start = 0, end = 0;
    if (!(in >> start >> end) || end < start)
        return 0;
    return end - start;
}

// The update's work done by the raw tools, seconds per part.
struct RawTimes {
    double xz = 0;         // decompression onto the volume
    double copy = 0;       // the boot images into the boot partition
    double bootSum = 0;    // cksum of the boot partition's files
    double archiveSum = 0; // cksum of the placed archive
    double Total() const { return xz + copy + bootSum + archiveSum; }
};

RawTimes RawTools(const std::string &patchDir)
{
    RawTimes t;
    const std::string mnt = kBootMount;
    t.xz = Shell("/usr/bin/xz.real -cd '" + patchDir + "/hda1.tgz' > /volume1/raw.tar");
    t.copy = Shell("mkdir -p " + mnt + " && mount /dev/qiroboot2 " + mnt + " && cd '" + patchDir +
                   "' && cp -f zImage rd.gz grub_cksum.qiro " + mnt + " && sync && umount " + mnt);
    t.bootSum = Shell("mount /dev/qiroboot2 " + mnt + " && cd " + mnt +
                      " && for f in *; do [ -f \"$f\" ] && /usr/bin/cksum -o 3 \"$f\" >/dev/null; "
                      "done; cd / && umount " + mnt);
    t.archiveSum = Shell("/usr/bin/cksum -o 3 /volume1/raw.tar > /dev/null");
    unlink("/volume1/raw.tar");
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    if (!qirotest::InSandbox()) {
        fprintf(stderr, "update_bench: works on the appliance's fixed paths; run it as\n"
                        "  scripts/sandbox %s [ARCHIVE_MIB]\n", argv[0]);
        return 2;
    }
    const long mib = argc > 1 ? atol(argv[1]) : 256;
    if (mib <= 0) {
        fprintf(stderr, "usage: %s [ARCHIVE_MIB]\n", argv[0]);
        return 2;
    }

    // The system partition must hold the extracted archive: a larger one.
    unlink("/dev/md0");
    qirotest::LoopDevice md0;
    const uint64_t cbSystem = ((uint64_t)mib << 20) * 2 + (256ull << 20);
    if (!md0.Create({"/dev/md0"}, cbSystem, "ext4")) {
        fprintf(stderr, "update_bench: cannot make the system partition\n");
        return 1;
    }
    qirotest::PatchLayout layout;
    layout.program = QIRO_UPDATER_PROGRAM;
    layout.cbArchive = (uint64_t)mib << 20;
    printf("building a patch with a %ld MiB system archive...\n", mib);
    fflush(stdout);
    if (!qirotest::WriteAppliance() || !qirotest::SeedBootPartition() ||
        !qirotest::BuildPatch(layout)) {
        fprintf(stderr, "update_bench: cannot build the patch\n");
        return 1;
    }
    // Time stamps around xz, to tell its work from the polls' idle end.
    if (rename("/usr/bin/xz", "/usr/bin/xz.real") != 0 ||
        !qirotest::InstallTool("/usr/bin/xz", std::string("#!/bin/sh\n"
                                                          "date +%s.%N >> ") + kXzTimes +
                                                  "\n/usr/bin/xz.real \"$@\"\nrc=$?\n"
                                                  "date +%s.%N >> " + kXzTimes +
                                                  "\nexit $rc\n")) {
        fprintf(stderr, "update_bench: cannot wrap xz\n");
        return 1;
    }

    // The raw tools run before and after the update, so that neither side
    // alone meets a fresh or a warm file system; the boot partition gets
    // its old images back for the update.
    RawTimes before = RawTools(layout.dir);
    if (!qirotest::SeedBootPartition()) {
        fprintf(stderr, "update_bench: cannot seed the boot partition again\n");
        return 1;
    }

    qirotest::ProgressRecorder progress;
    RunResult run = RunUpdater(layout.dir + "/updater");
    if (run.exitCode != 0) {
        fprintf(stderr, "update_bench: the update failed with %d\n", run.exitCode);
        return 1;
    }
    int verifications = 0;
    for (const std::string &v : progress.Values())
        verifications += v == "P:60";
    const double verifyPauses = 5.0 * verifications;
    // The parent looks once a second, so it notices xz's end up to a
    // second late: that idle end is the polls' fixed pause.
    const double xzBusy = XzBusySeconds();
    const double pollIdle = ceil(xzBusy) - xzBusy;
    const double updaterWork = run.seconds - verifyPauses - pollIdle;
    unlink("/volume1/QiroUpgrade.tar");

    RawTimes after = RawTools(layout.dir);
    RawTimes raw;
    raw.xz = (before.xz + after.xz) / 2;
    raw.copy = (before.copy + after.copy) / 2;
    raw.bootSum = (before.bootSum + after.bootSum) / 2;
    raw.archiveSum = (before.archiveSum + after.archiveSum) / 2;

    const std::string title = "update of a " + std::to_string(mib) + " MiB system archive";
    printf("\n%-44s %10s\n", title.c_str(), "seconds");
    printf("%-44s %10.3f\n", "updater run, wall clock", run.seconds);
    printf("%-44s %10.3f\n", ("  pauses before verification (" + std::to_string(verifications) +
                              " x 5 s)").c_str(), verifyPauses);
    printf("%-44s %10.3f\n", "  idle end of the decompression polls", pollIdle);
    printf("%-44s %10.3f\n", "updater run without its fixed pauses", updaterWork);
    printf("%-44s %10.3f\n", "  of which xz -cd", xzBusy);
    printf("%-44s %10.3f\n", "raw tools (mean of a run before and after)", raw.Total());
    printf("%-44s %10.3f\n", "  xz -cd onto the volume", raw.xz);
    printf("%-44s %10.3f\n", "  copy of the boot images", raw.copy);
    printf("%-44s %10.3f\n", "  cksum of the boot partition", raw.bootSum);
    printf("%-44s %10.3f\n", "  cksum of the placed archive", raw.archiveSum);
    printf("%-44s %10.3f\n", "ratio updater / raw tools",
           raw.Total() > 0 ? updaterWork / raw.Total() : 0.0);
    printf("%-44s %10.1f MiB\n", "peak resident memory of the updater", run.peakKiB / 1024.0);
    printf("%-44s %10.1f MiB\n", "  largest of its children (xz, cksum, ...)",
           run.childrenPeakKiB / 1024.0);
    return 0;
}
