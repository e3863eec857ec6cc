/*
 * qirosystem.h - the system library: volumes, file systems, service
 * configuration, boot partitions and devices.
 *
 * Functions follow the core library's rules (qkit.h): failure through the
 * result and, where a declaration says so, the process-wide error record.
 */
#ifndef QIROSYSTEM_H
#define QIROSYSTEM_H

#include "qkit.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Volume paths
 * ---------------------------------------------------------------------- */

/* Volume kinds; a parsed path has exactly one. */
typedef enum {
    VOL_TYPE_INTERNAL = 0x01, /* "/volume%d", also a snapshot "/volume%d.snap_%d" */
    VOL_TYPE_X = 0x02,        /* "/volumeX%d" */
    VOL_TYPE_USB = 0x04,      /* "/volumeUSB%d" */
    VOL_TYPE_SATA = 0x08,     /* "/volumeSATA%d", or "/volumeSATA/satashare" */
    VOL_TYPE_GLUSTER = 0x40,  /* "/volumeGluster%d" */
} VOL_TYPE;

typedef struct {
    int volNum;  /* the number after the prefix; 0 when no digits follow */
    int volType; /* one VOL_TYPE bit */
} VOL_NUM_INFO;

typedef struct {
    char szVolPath[128]; /* root of the volume or share; cut to 127 characters */
    int volType;         /* one VOL_TYPE bit */
} VOL_PATH_INFO;

/* The volume kind and number of path ("/volume1/share" gives 1, INTERNAL).
 * Returns 1 with *info filled; 0 when path is no supported volume path
 * (noted at LOG_DEBUG, *info untouched); -1 with QKIT_ERR_BAD_PARAMETERS
 * for a NULL argument. */
int QIROVolumeNumGet(const char *path, VOL_NUM_INFO *info);

/* Reduces path to the root of its volume or share ("/volumeUSB1/usbshare2-3/x"
 * gives "/volumeUSB1/usbshare2-3", USB). Returns 0 with *info filled; -1
 * for a path of no known form (error record untouched) or for a NULL
 * argument (QKIT_ERR_BAD_PARAMETERS). */
int QIROVolumePathParse(const char *path, VOL_PATH_INFO *info);

/* ------------------------------------------------------------------------
 * File-system information and mount enumeration
 * ---------------------------------------------------------------------- */

/* One mounted file system. Allocated zero-filled by FSInfoGetAll and
 * FSInfoGet, owned by the caller, released with FSInfoFree. */
typedef struct {
    char szMountPath[256]; /* the mount point as asked for; cut to 255 bytes */
    char szDevice[256];    /* mounted device or source; cut to 255 bytes */
    uint64_t availBytes;   /* free to unprivileged users: f_bavail * f_bsize */
    uint64_t totalBytes;   /* f_blocks * f_bsize */
    int32_t mountState;    /* 1 read-write; 2 read-only ("ro") or "corrupt" */
    /* Type code, by mount type "ext4" (2) and "fuse.glusterfs" (10), else
     * by statfs magic: 0 FAT, 1 ext2/ext3 and tmpfs, 3 Btrfs, 4 ZFS, 5 NTFS
     * and FUSE, 6 CIFS, 7 HFS+, 8 ISO 9660, 9 UDF, 11 UBIFS, 13 AUFS,
     * 14 NFS, 18 exFAT. Other file systems get no record. */
    int32_t fsType;
    uint64_t freeInodes;   /* f_ffree */
    uint64_t totalInodes;  /* f_files */
} FS_INFO;

/* Filter of QIROFSPathEnum. */
typedef struct {
    const char *szPrefix; /* the mount point begins with these characters
                           * (not a path-component match); NULL: any */
    int flags;            /* 0: any state; else FS_PATH_FILTER_RW and/or _RO */
} FS_PATH_FILTER;
#define FS_PATH_FILTER_RW 0x1 /* mounts whose options begin with "rw" */
#define FS_PATH_FILTER_RO 0x2 /* mounts whose options begin with "ro" */

/* The records of the mount points named in pList, read from "/proc/mounts"
 * (aufs entries passed over) and statfs. *prgpFSInfo receives an array of
 * exactly pList->nItem slots, slot i for item i; a slot is NULL when its
 * path is not a mount point (exact string match, no normalising), statfs
 * failed, or the file system has no type code. A mount point mounted over
 * ends with the outcome of its last listing. Returns the number of records
 * handed back. The caller frees each record with FSInfoFree and the array
 * with free(), even for an empty list. On failure returns -1 with
 * *prgpFSInfo NULL (when given); only a failed allocation writes the
 * error record (QKIT_ERR_OUT_OF_MEMORY). */
int FSInfoGetAll(const QKIT_LIST *pList, FS_INFO ***prgpFSInfo);

/* The record of one mount point: 1 with *ppInfo set (free it with
 * FSInfoFree), 0 when szMountPath is not a mount point (*ppInfo NULL),
 * -1 on failure (*ppInfo not written). */
int FSInfoGet(const char *szMountPath, FS_INFO **ppInfo);

/* Frees a record; NULL does nothing. */
void FSInfoFree(FS_INFO *pInfo);

/* Bytes available to unprivileged users on the file system that holds
 * szPath (f_bavail * f_bsize); 0 when szPath is NULL (logged) or statfs
 * fails. */
uint64_t QIROFSGetFSAvailSize(const char *szPath);

/* Appends to *ppList (which must exist; it is not cleared) the mount points
 * that pass pFilter (NULL: all), in mount-table order; a mount point listed
 * twice is appended twice. Returns 0; -1 when ppList or *ppList is NULL,
 * the table cannot be opened, or an append fails (the list then holds the
 * mount points appended so far; the record holds the list's error). */
int QIROFSPathEnum(const FS_PATH_FILTER *pFilter, QKIT_LIST **ppList);

/* ------------------------------------------------------------------------
 * Making directory paths
 * ---------------------------------------------------------------------- */

/* Makes szPath and every missing directory above it, like "mkdir -p".
 * szPath: absolute or relative, not empty; the caller's string is not
 * changed. pszErrPos (may be NULL) receives a pointer into szPath: on
 * success its end (the NUL, or a trailing "/"), on a failure the character
 * just after the component that failed; it is not written when the
 * arguments are refused or memory runs out.
 * bReplaceNonDir: a component that exists and is no directory is removed
 * and made a directory; without it that is a failure.
 * uid, gid: owner of the directories this call creates; both (uid_t)-1 and
 * (gid_t)-1 leave the owner to the system, a single -1 stands for the
 * effective id. mode: their exact mode (the umask is 0 meanwhile and put
 * back before returning); (mode_t)-1: 0777 under the umask. Directories
 * that exist already keep their owner and mode.
 * Returns 0 when the whole path exists as directories; -1 with errno and
 * the error record set: QKIT_ERR_BAD_PARAMETERS (NULL or empty path),
 * QKIT_ERR_OUT_OF_MEMORY, QKIT_ERR_FILE_EXISTS (last component is no
 * directory; EEXIST), QKIT_ERR_NOT_DIR (an earlier one; ENOTDIR),
 * QKIT_ERR_MKDIR_FAILED. Directories made before a failure stay. */
int QIROFSMkdirP(const char *szPath, const char **pszErrPos, int bReplaceNonDir, uid_t uid,
                 gid_t gid, mode_t mode);

/* ------------------------------------------------------------------------
 * Patch file list
 * ---------------------------------------------------------------------- */

/* Lists the regular files of directory (as its listing types them, no
 * stat) into rgszPathInfo, one NUL-terminated name per 64-byte slot from
 * slot 0, in listing order, leaving out "hda1.tgz", "indexdb.txz",
 * "qirohdpack_img.txz", "checksum.qiro" and "RedBoot.msys" (exact names).
 * cbPathInfo is the array's size in bytes; only whole slots are used. A
 * name of 64 characters or more fits no slot: it is left out and logged.
 * Returns 0 with *count set to the slots filled; -7 when there are more
 * names than slots (all slots filled, *count says so); -5 when the
 * directory cannot be opened, -1 for a NULL argument or a size of 0 or
 * less (*count untouched in both). Logs failures; sets no error record. */
int QIROSystemPatchFileGet(const char *directory, char rgszPathInfo[][64], int cbPathInfo,
                           int *count);

/* ------------------------------------------------------------------------
 * Boot lock and boot-partition mounts
 * ---------------------------------------------------------------------- */

/* The boot lock serialises the use of the boot partitions by all processes
 * of the system: a System V semaphore (key QIRO_BOOT_SEM_KEY, one semaphore,
 * 1 free, 0 held, SEM_UNDO so that the kernel frees it when its holder dies)
 * plus the kernel's install-flag count QIRO_INSTALL_FLAG_PATH ("1" raises,
 * "0" lowers; no undo). It is not re-entrant, and each release must answer
 * one take of the same process. None of these functions sets the error
 * record; failures are logged at LOG_ERR. */
#define QIRO_BOOT_SEM_KEY       0x09335808
#define QIRO_INSTALL_FLAG_PATH  "/proc/sys/kernel/qiro_install_flag"
#define QIRO_BOOT_MOUNT_POINT   "/tmp/bootmnt"
#define QIRO_BOOT_PART1_DEVICE  "/dev/qiroboot1"
#define QIRO_BOOT_PART2_DEVICE  "/dev/qiroboot2"
#define QIRO_BOOT_EFI_MOUNT_POINT "/boot/efi"

/* 1: this platform has the two boot partitions. */
int QIROBootPartitionsExist(void);
/* Opens the boot-lock semaphore, creating it with value 1 when it does not
 * exist yet. 1 with the id stored in *pSemId; 0 for a NULL pointer or when it
 * cannot be created, initialised or opened (nothing stored). */
int QIROBootSemGet(int *pSemId);
/* Takes the lock, waiting while another process holds it, and raises the
 * install-flag count. 1 taken; 0 not taken and nothing held. */
int QIROBootLock(void);
/* Releases the semaphore alone. 1 released; 0 failed. */
int QIROBootSemPost(void);
/* Lowers the install-flag count and releases the semaphore. 1; 0 when the
 * count could not be lowered (the semaphore is released all the same). */
int QIROBootUnlock(void);
/* Makes szMountPoint with its parents and mounts szDevice there as ext2,
 * else as vfat. 0 mounted; -1 failed (a busy device is not logged). A
 * mount point that is not a real directory (a symbolic link, even to one,
 * or a file) fails like a directory that cannot be made: nothing is
 * mounted through it. */
int QIROBootDevMount(const char *szDevice, const char *szMountPoint);
/* doMount 1: takes the lock and mounts szDevice (QIRO_BOOT_PART2_DEVICE when
 * NULL) at QIRO_BOOT_MOUNT_POINT; 0 with the lock held, -1 with nothing held
 * (also when the lock could not be taken or the path does not fit).
 * Any other doMount: unmounts QIRO_BOOT_MOUNT_POINT, releases the lock, 0. */
int QIROBootPartMount(const char *szDevice, int doMount);
int QIROBootPart1Mount(void);
int QIROBootPart1Umount(void);
int QIROBootPart2Mount(void);
int QIROBootPart2Umount(void);
/* As QIROBootPartMount for QIRO_BOOT_PART1_DEVICE at
 * QIRO_BOOT_EFI_MOUNT_POINT. */
int QIROBootEfiMount(int doMount);

/* ------------------------------------------------------------------------
 * Checksum files and sampling
 * ---------------------------------------------------------------------- */

/* "checksum.qiro" at the top of a directory lists its files, one data line
 * each: crc, size (the first two words of "/usr/bin/cksum -o 3"), name
 * relative to the directory, pos (size + sample offset) and sum (the sample),
 * separated by TABs or SPACEs; an optional trailer "#Qirocksum" followed by the
 * totals of the size, pos and sum fields ends it. These functions return 0 or
 * an error code (QKIT_ERR_*) as their result; they neither log nor set the
 * error record. Verification writes the scratch file QIRO_CKSUM_TEMP_PATH,
 * so only one may run at a time on the system; it uses that path only when
 * it names a regular file with no other name, or nothing (it is then made):
 * a link, FIFO, device, directory or hard-linked file there is neither
 * followed, waited for nor changed, and fails the verification
 * (QKIT_ERR_SYSTEM when writing, QKIT_ERR_OPEN_FAILED when reading). */
#define QIRO_CHECKSUM_FILE_NAME "checksum.qiro"
#define QIRO_CKSUM_TEMP_PATH    "/tmp/cksum.tmp"
#define QIRO_CKSUM_PROGRAM      "/usr/bin/cksum"

/* Takes the sample of szPath (not following a symbolic link). *pPos < 0 asks
 * for a new random sample; else it is a stored pos to sample again. On
 * success stores the sample offset (not size + offset) in *pPos, the sum in
 * *pSum and the lstat size in *pSize; on failure stores nothing. Devices and
 * FIFOs get fixed values, an empty file offset 0 and sum 2767.
 * 0, or QKIT_ERR_STAT_FAILED, QKIT_ERR_BAD_SAMPLE_POS, QKIT_ERR_OPEN_FAILED,
 * QKIT_ERR_SEEK_FAILED, QKIT_ERR_READ_FAILED. */
int QIROFileSampleGet(const char *szPath, long *pPos, long *pSum, long *pSize);
/* Verifies szDir against its checksum file. Strict mode (bStrict != 0)
 * accepts only through a trailer with matching totals; non-strict mode also
 * through the end of the file after at least one verified data line.
 * 0, QKIT_ERR_OPEN_FAILED, QKIT_ERR_STAT_FAILED, QKIT_ERR_SYSTEM,
 * QKIT_ERR_WRITE_FAILED, QKIT_ERR_CHECKSUM_MISMATCH, or an error of
 * QIROFileSampleGet. */
int QIROChecksumFileVerify(const char *szDir, int bStrict);
/* QIROChecksumFileVerify in non-strict mode; QKIT_ERR_BAD_DIR for a NULL or
 * empty directory. */
int QIROPatchChecksumVerify(const char *szDir);
/* 0 when szCrc and szSize equal the first two words of QIRO_CKSUM_TEMP_PATH;
 * QKIT_ERR_OPEN_FAILED or QKIT_ERR_CHECKSUM_MISMATCH. */
int QIROCksumTempCompare(const char *szCrc, const char *szSize);

/* ------------------------------------------------------------------------
 * Hardware and device queries
 * ---------------------------------------------------------------------- */

/* These queries keep no state and never set the error record; failures go
 * to the system log at LOG_ERR where noted. */

/* Writes the system partition's device into szDevPath (cbDevPath bytes, cut
 * to fit, NUL-terminated): "/dev/md0" on RAID platforms (platform flag
 * "supportraid"), else "/dev/sda1". Returns 0, or -1 (logged) for a NULL
 * buffer or a size of 0 or less. */
int QIRODiskSysDevicePathGet(char *szDevPath, int cbDevPath);

/* Reads the first line of "/proc/sys/kernel/qiro_hw_version" into
 * szVersion (cbVersion bytes, zero-filled first). A "-j" and all after it
 * are cut off; otherwise the line keeps its line feed. Returns 0, or -1 for
 * a NULL buffer, a size of 0 or less, a missing or empty entry (not logged). */
int QIROHwVersionGet(char *szVersion, int cbVersion);

struct mtd_info_user; /* <mtd/mtd-user.h> */

/* Fills *pInfo (cbInfo bytes, zeroed first; at least 32) with the MEMGETINFO
 * answer of the MTD device szDevPath. Returns 0, or -1 logged for a NULL
 * argument or a small record (device not opened), a device that does not
 * open, or a failed request. */
int QIROMTDGetDeviceInfo(const char *szDevPath, struct mtd_info_user *pInfo, int cbInfo);

/* Asks "/sbin/sfdisk -l -uS -N<partNo> /dev/<disk>" (szDisk with or without
 * "/dev/") for partition partNo and splits the first output line at runs of
 * blanks: device, start, end, size, type id, which must be followed by a
 * blank. Stores the start sector (decimal) in *pStart and the type id
 * (hexadecimal) in *pId when they are not NULL, and returns the size in
 * sectors. -1 (not logged) for partNo below 1, a NULL disk, a tool that does
 * not start, no output, or a line of fewer fields. */
long RCPartitionConfigs(int partNo, const char *szDisk, unsigned long *pStart, unsigned long *pId);

/* ------------------------------------------------------------------------
 * Service configuration files and validation
 * ---------------------------------------------------------------------- */

/* Checks a service's base configuration file: readable, JSON, and every
 * member that the rule table names present when required, of the rule's
 * JSON type, and, for arrays, not empty. Returns 0 when the file passes,
 * -1 otherwise with QKIT_ERR_BAD_PARAMETERS (szPath NULL),
 * QKIT_ERR_FILE_NOT_EXIST, QKIT_ERR_SYSTEM (not accessible otherwise) or
 * QKIT_ERR_JSON_FORMAT (not JSON, or a rule not met; the rule is logged).
 * The file is never changed. */
int QIROServiceCfgValidate(const char *szPath);

/* A service's configuration is one JSON object kept in up to three layer
 * files ("%s" is the service's name, its base file's name less ".cfg").
 * The base must exist and pass QIROServiceCfgValidate; the override and the
 * runtime layer are optional and overlay the base key by top-level key, the
 * runtime layer last. Every read parses the files again; nothing is cached.
 *
 * JSON values are json-c objects with reference counts: a function that
 * returns one hands a reference to the caller, who releases it with
 * json_object_put. */
struct json_object;

#define SERVICE_CFG_LAYER_BASE     0 /* "/usr/qiro/etc/qiroservice.d/%s.cfg" */
#define SERVICE_CFG_LAYER_OVERRIDE 1 /* "/usr/qiro/etc/qiroservice.override/%s.cfg" */
#define SERVICE_CFG_LAYER_RUNTIME  2 /* "/run/qiroservice/service/%s.cfg" */

/* Config-info ids: each names one array of strings of a configuration. A
 * call names exactly one id; an OR of two ids is no id. */
#define SERVICE_CFG_INFO_VOLUME               1   /* required_resource.volume, override */
#define SERVICE_CFG_INFO_SHARE                2   /* required_resource.share, override */
#define SERVICE_CFG_INFO_UPSTART              4   /* init_job_map.upstart, override */
#define SERVICE_CFG_INFO_SYSV                 8   /* init_job_map.sysv, override */
#define SERVICE_CFG_INFO_REQUIRED_SERVICE     16  /* required_qiroservice, override */
#define SERVICE_CFG_INFO_CONFLICT_SERVICE     32  /* conflict_qiroservice, override */
#define SERVICE_CFG_INFO_FIREWALL_SECTION_MAP 64  /* firewall_section_map, override */
#define SERVICE_CFG_INFO_CUSTOM               128 /* top-level custom, runtime */
#define SERVICE_CFG_INFO_REQUEST_SERVICE      256 /* request_service, override */

/* One row of the config-info table: the array's key, the object that holds
 * it (NULL: the top level) and the layer whose file receives changes. */
typedef struct {
    int id;
    const char *szKey;
    const char *szParent;
    int layer;
} SERVICE_CFG_INFO_ENTRY;

/* The config-info table, static and read-only, ended by a row whose szKey
 * is NULL. */
const SERVICE_CFG_INFO_ENTRY *QIROServiceCfgConfigInfoTableGet(void);

/* Writes the layer's file path for szServ into szPath (cut to cbPath - 1
 * characters). Returns 0, or -1 with QKIT_ERR_BAD_PARAMETERS: szServ or
 * szPath NULL, cbPath not positive, layer not 0..2, or a name holding '/'. */
int QIROServiceCfgConfigPathGet(int layer, const char *szServ, char *szPath, int cbPath);

/* The object of one layer, or NULL. The base layer must be a valid object
 * file. An override or runtime file that is missing or does not parse
 * reads as an empty object; one that holds another JSON value than an
 * object is deleted and gives NULL. NULL records QKIT_ERR_BAD_PARAMETERS
 * for a NULL name; other failures are only logged or leave the callee's
 * record. */
struct json_object *QIROServiceCfgLayerObjectGet(const char *szServ, int layer);

/* Overlays each top-level member of pSrc on pDst (pSrc's value replaces
 * pDst's, both objects then share it). Does nothing unless both are
 * distinct JSON objects. */
void QIROServiceCfgObjectMerge(struct json_object *pSrc, struct json_object *pDst);

/* The merged configuration (base, override, runtime), or NULL when the base
 * layer gives NULL (QKIT_ERR_BAD_PARAMETERS for a NULL name). */
struct json_object *QIROServiceCfgRootObjectGet(const char *szServ);

/* Copies the merged configuration's top-level string member szKey into
 * szBuf (cut to cbBuf - 1 characters). Returns 1 when copied, 0 when the
 * member is absent or null (szBuf untouched), -1 with
 * QKIT_ERR_BAD_PARAMETERS (argument NULL, cbBuf not positive),
 * QKIT_ERR_JSON_FORMAT (not a string) or the merged read's failure. */
int QIROServiceCfgStringValueGet(const char *szServ, const char *szKey, char *szBuf, int cbBuf);

/* 1 when the merged "is_package" is exactly "yes", else 0 (also on any
 * failure; QKIT_ERR_BAD_PARAMETERS for a NULL name). */
int QIROServiceIsPackage(const char *szService);

/* Appends the string elements of pObj's array member szKey that *ppList
 * does not hold yet; other elements are skipped. Returns the list's item
 * count, 0 when there is no such array, -1 with QKIT_ERR_BAD_PARAMETERS
 * (argument NULL) or the list's error when an append fails. */
int QIROServiceCfgListGetFromArray(struct json_object *pObj, const char *szKey, QKIT_LIST **ppList);

/* Appends the strings of the array named by id, as the merged
 * configuration has it, to *ppList (not cleared first), without
 * duplicates. Returns 0, or -1 with QKIT_ERR_BAD_PARAMETERS (argument
 * NULL, id not in the table), QKIT_ERR_JSON_FORMAT (holding object not an
 * object) or the merged read's failure. */
int QIROServiceCfgConfigInfoGet(const char *szServ, int id, QKIT_LIST **ppList);

/* Replaces the array named by id in the file of the id's layer (that file
 * alone) by pList's strings, in order; a NULL or empty list removes the
 * member. Returns 0, or -1 with QKIT_ERR_BAD_PARAMETERS (szServ NULL, id
 * not in the table), the layer read's failure, or the write's. */
int QIROServiceCfgConfigInfoSet(const char *szServ, int id, const QKIT_LIST *pList);

/* Replaces szPath whole by pObj in json-c's pretty format: makes the
 * directory (root-owned, 0755), writes a temporary file beside the target,
 * renames it over the target and sets mode 0644. Returns 0, or -1 with
 * QKIT_ERR_BAD_PARAMETERS, the directory's error, QKIT_ERR_OPEN_FAILED
 * (no temporary file), QKIT_ERR_WRITE_FAILED or QKIT_ERR_RENAME_FAILED;
 * no temporary file is left behind. A failed chmod gives -1 with the
 * record unchanged, the new file already in place. */
int QIROServiceCfgFileWrite(const char *szPath, struct json_object *pObj);

/* Writes pObj as the layer's file of szServ (QIROServiceCfgFileWrite).
 * Returns 0 or -1 (QKIT_ERR_BAD_PARAMETERS for NULL arguments). */
int QIROServiceCfgRootObjectSet(const char *szServ, struct json_object *pObj, int layer);

/* Appends the full paths of the valid base files to *ppList and moves
 * invalid ones into "/usr/qiro/etc/qiroservice.d/error". Returns 0, or -1
 * with QKIT_ERR_BAD_PARAMETERS or the core library's error. */
int QIROServiceCfgEnum(QKIT_LIST **ppList);

/* Appends the names of the services with a valid base file to *ppList.
 * Returns 0, or -1 as QIROServiceCfgEnum. */
int QIROServiceEnum(QKIT_LIST **ppList);

/* ------------------------------------------------------------------------
 * Hardware commands and power-on schedule
 * ---------------------------------------------------------------------- */

/* Hardware command codes that the system sends to the board controller. */
#define QIRO_HW_CMD_AUTO_POWER_ON_SET   0x5700
#define QIRO_HW_CMD_AUTO_POWER_ON_CLEAR 0x5701

#define AUTO_POWER_ON_MAX_ENTRIES 100

/* One power-on time: minute 0-59, hour 0-23, and the days it applies to
 * (bit i = day i of the week, 0-6; the day before day 0 is day 6). */
typedef struct {
    uint8_t minute;
    uint8_t hour;
    uint8_t weekdayMask;
} AUTO_POWER_ON_ENTRY;

/* The automatic power-on schedule, laid out as the BIOS device's record
 * (308 bytes). Entries past count carry no meaning. */
typedef struct {
    int count;   /* valid entries, 0 to AUTO_POWER_ON_MAX_ENTRIES */
    int enabled; /* 0: automatic power-on off */
    AUTO_POWER_ON_ENTRY entries[AUTO_POWER_ON_MAX_ENTRIES];
} AUTO_POWER_ON;

/* Opens the BIOS device "/dev/qirobios" read-write. Returns the descriptor,
 * which the caller closes, or -1; logs nothing. */
int QIROBiosOpen(void);

/* Sends a hardware command to the board controller: through the BIOS
 * device, or as bytes on "/dev/ttyS1" when the platform flag "supportuart2"
 * holds (there the data plays no part). szData may be NULL when cbData is
 * 0; at most 127 bytes of it go, as a string. Returns 0 when sent, also for
 * a negative cbData (then nothing is sent); -1 when szData is NULL with a
 * length, or the device or port fails. Sets no error record. */
int QIROHwCommandSend(int command, int cbData, const char *szData);

/* Hands the schedule to the controller: an enabled schedule's times are
 * given in local time and sent converted to UTC (days move with them); a
 * disabled one goes as it is. Then sends QIRO_HW_CMD_AUTO_POWER_ON_SET or
 * _CLEAR, whose failure is not reported. Returns 0, or -1 when the BIOS
 * device or its schedule request fails. A NULL schedule, a count above
 * AUTO_POWER_ON_MAX_ENTRIES, or one of the first count entries with a
 * minute above 59 or an hour above 23 is refused before anything is sent:
 * -1 with QKIT_ERR_BAD_PARAMETERS recorded. */
int QIROExternalAutoPowerOnHwSet(const AUTO_POWER_ON *pSchedule);

#ifdef __cplusplus
}
#endif

#endif /* QIROSYSTEM_H */
