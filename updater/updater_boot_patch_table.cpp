#include "updater.h"

BootPatchInfo gBootPatchInfo[UPDT_BOOT_PATCH_ROWS];
int gBootPatchCount = 0;

const BootPatchInfo gBootPatchTemplate[UPDT_BOOT_IMAGE_ROWS] = {
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
    {"rd.gz", "rd.gz", 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vender", 0, 0, 0, 0, 0, 0, 0},
    {"grub_cksum.qiro", "grub_cksum.qiro", 0, 0, 0, 0, 0, 0, 1},
    {"hda1.tgz", "hda1.tgz", 0, 0, 0, 0, 0, 0, 0},
    {"updater", "updater", 0, 0, 0, 0, 0, 0, 0},
    {"VERSION", "VERSION", 0, 0, 0, 0, 0, 0, 0},
    {"checksum.qiro", "checksum.qiro", 0, 0, 0, 0, 0, 0, 0},
};

BootPatchInfo gEmmcPatchInfo[UPDT_BOOT_IMAGE_ROWS];
int gEmmcPatchCount = 0;
