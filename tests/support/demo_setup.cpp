// qiro-demo-setup: prepares the appliance sandbox for scripts/demo.
//
//     qiro-demo-setup [--fail] UPDATER
//
// Writes the running system's platform and version files, puts old boot
// images on "/dev/qiroboot2" and builds a sample patch with UPDATER in it at
// "/volume1/upd@te". With --fail the patch's system archive is not an xz
// stream, so the update fails after the boot images were written and rolls
// them back. Runs only inside the sandbox.
#include "patch_builder.h"
#include "sandbox.h"

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    bool bFail = argc == 3 && strcmp(argv[1], "--fail") == 0;
    if (argc != (bFail ? 3 : 2)) {
        fprintf(stderr, "usage: %s [--fail] UPDATER\n", argv[0]);
        return 2;
    }
    if (!qirotest::InSandbox()) {
        fprintf(stderr, "%s: writes fixed system paths; run it inside scripts/sandbox\n", argv[0]);
        return 2;
    }
    qirotest::PatchLayout layout;
    layout.program = argv[argc - 1];
    layout.cbArchive = 24 << 20;
    if (bFail) {
        layout.cbArchive = 0;
        layout.extractKB = 24 << 10;
        layout.extraFiles["hda1.tgz"] = "this is not an xz stream\n";
    }
    if (!qirotest::WriteAppliance() || !qirotest::SeedBootPartition() ||
        !qirotest::BuildPatch(layout)) {
        fprintf(stderr, "%s: could not prepare the sample patch\n", argv[0]);
        return 1;
    }
    return 0;
}
