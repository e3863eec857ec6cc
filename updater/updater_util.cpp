/*
 * updater_util.cpp - version records of the system and the patch, the
 * version gates, and the pre-check for the user interface.
 */
#include "updater_util.h"

#include "qkit.h"
#include "updater.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>

/* ------------------------------------------------------------------------
 * Version records
 * ---------------------------------------------------------------------- */

namespace {

const char kSettingsFile[] = "/etc.defaults/qiroinfo.conf";
const char kVersionFile[] = "/etc.defaults/VERSION";

/* Value sizes of the keys, terminator included. */
const int kCbMajor = 5;
const int kCbMinor = 5;
const int kCbBuildPhase = 17;
const int kCbProductVersion = 33;
const int kCbBuildNumber = 9;
const int kCbUnique = 129;
const int kCbOsName = 9;
const int kCbSize = 128;

/* True when szKey has a value that fits cbValue; a missing key, an
 * unreadable file and a value too long all count as no value. */
bool ReadValue(const char *szPath, const char *szKey, char *szValue, int cbValue)
{
    return QKITFileGetKeyValue(szPath, szKey, szValue, cbValue, 0) > 0;
}

/* A required key of a "VERSION" file and the message that reports it
 * missing; the format takes the source file, the line and the file path. */
struct KeyRule {
    const char *szKey;
    char *szValue;
    int cbValue;
    const char *szFmt;
};

/* Reads the keys in order; the first without a value is logged and ends
 * the reading with false. */
template <size_t N> bool ReadKeys(const char *szPath, const KeyRule (&keys)[N])
{
    for (const KeyRule &k : keys) {
        if (!ReadValue(szPath, k.szKey, k.szValue, k.cbValue)) {
            syslog(LOG_ERR, k.szFmt, __FILE__, __LINE__, szPath);
            return false;
        }
    }
    return true;
}

/* The optional "productversion": absent leaves it empty quietly; a read
 * error or an overlong value is logged with szFmt and leaves it empty. */
void ReadProductVersion(const char *szPath, char *szValue, const char *szFmt)
{
    int ret = QKITFileGetKeyValue(szPath, "productversion", szValue, kCbProductVersion, 0);
    if (ret < 0)
        syslog(LOG_ERR, szFmt, __FILE__, __LINE__, szPath);
    if (ret <= 0)
        szValue[0] = '\0';
}

int ToInt(const char *sz)
{
    return static_cast<int>(strtol(sz, NULL, 10));
}

/* major * 100 plus the truncating remainder of minor. */
int QuelmVersion(int major, int minor)
{
    return major * 100 + minor % 100;
}

bool IsValidVersion(int buildNumber, int quelmVersion)
{
    return buildNumber != 0 && quelmVersion > 99;
}

} // namespace

int UPDTGetSysVersionInfo(const char *szRoot, SysVersionInfo *pInfo, int *pErr)
{
    if (!szRoot || !pInfo || !pErr) {
        syslog(LOG_ERR, "%s:%d bad parameters", __FILE__, __LINE__);
        return -1;
    }

    char szPath[128];
    snprintf(szPath, sizeof(szPath), "%s/%s", szRoot, kSettingsFile);

    char szUnique[kCbUnique] = "";
    if (!ReadValue(szPath, "unique", szUnique, sizeof(szUnique))) {
        syslog(LOG_ERR, "%s:%d fail to read company in %s", __FILE__, __LINE__, szPath);
        *pErr = 8;
        return -1;
    }
    char szOsName[kCbOsName] = "";
    if (!ReadValue(szPath, "os_name", szOsName, sizeof(szOsName)))
        snprintf(szOsName, sizeof(szOsName), "%s", "QUELM");

    snprintf(szPath, sizeof(szPath), "%s/%s", szRoot, kVersionFile);

    char szMajor[kCbMajor] = "";
    char szMinor[kCbMinor] = "";
    char szBuildPhase[kCbBuildPhase] = "";
    char szProductVersion[kCbProductVersion] = "";
    char szBuildNumber[kCbBuildNumber] = "";
    const KeyRule before[] = {
        {"majorversion", szMajor, kCbMajor, "%s:%d fail to read major version in %s"},
        {"minorversion", szMinor, kCbMinor, "%s:%d fail to read minor version in %s"},
        {"buildphase", szBuildPhase, kCbBuildPhase, "%s:%d fail to read buildphase in %s"},
    };
    const KeyRule after[] = {
        {"buildnumber", szBuildNumber, kCbBuildNumber, "%s:%d fail to read buildnumber in %s"},
    };
    if (!ReadKeys(szPath, before)) {
        *pErr = 6;
        return -1;
    }
    ReadProductVersion(szPath, szProductVersion, "%s:%d fail to read porduct version in %s");
    if (!ReadKeys(szPath, after)) {
        *pErr = 6;
        return -1;
    }

    pInfo->major = ToInt(szMajor);
    pInfo->minor = ToInt(szMinor);
    pInfo->quelmVersion = QuelmVersion(pInfo->major, pInfo->minor);
    pInfo->buildNumber = ToInt(szBuildNumber);
    pInfo->buildPhase = ToInt(szBuildPhase);
    snprintf(pInfo->szProductVersion, sizeof(pInfo->szProductVersion), "%s", szProductVersion);
    snprintf(pInfo->szUnique, sizeof(pInfo->szUnique), "%s", szUnique);
    snprintf(pInfo->szOsName, sizeof(pInfo->szOsName), "%s", szOsName);

    if (!IsValidVersion(pInfo->buildNumber, pInfo->quelmVersion)) {
        syslog(LOG_ERR, "%s:%d bad buildnumber or version of system in [%s]: %s, %s, %s", __FILE__,
               __LINE__, szRoot, szBuildNumber, szMajor, szMinor);
        *pErr = 6;
        return -1;
    }
    return 0;
}

int UPDTGetPatchVersionInfo(const char *szDir, PatchVersionInfo *pInfo, int *pErr)
{
    if (!szDir || !pInfo || !pErr) {
        syslog(LOG_ERR, "%s:%d bad parameters", __FILE__, __LINE__);
        return -1;
    }

    char szPath[512];
    snprintf(szPath, sizeof(szPath), "%s/%s", szDir, "VERSION");

    struct stat st;
    if (stat(szPath, &st) != 0 || st.st_size <= 0 || !S_ISREG(st.st_mode) ||
        !(st.st_mode & S_IRUSR)) {
        syslog(LOG_ERR, "%s:%d the file [%s]", __FILE__, __LINE__, szPath);
        *pErr = 7;
        return -1;
    }

    char szUnique[kCbUnique] = "";
    if (!ReadValue(szPath, "unique", szUnique, sizeof(szUnique))) {
        *pErr = 9;
        return -1;
    }

    char szMajor[kCbMajor] = "";
    char szMinor[kCbMinor] = "";
    char szBuildPhase[kCbBuildPhase] = "";
    char szProductVersion[kCbProductVersion] = "";
    char szBuildNumber[kCbBuildNumber] = "";
    char szExtract[kCbSize] = "";
    char szPackage[kCbSize] = "";
    char szIndexdb[kCbSize] = "";
    char szQirohdpack[kCbSize] = "";
    /* These messages name no path (the format ignores it). */
    const KeyRule before[] = {
        {"majorversion", szMajor, kCbMajor, "%s:%d Fail to read new major version"},
        {"minorversion", szMinor, kCbMinor, "%s:%d Fail to read new minor version"},
        {"buildphase", szBuildPhase, kCbBuildPhase, "%s:%d Fail to read new build phase"},
    };
    const KeyRule after[] = {
        {"buildnumber", szBuildNumber, kCbBuildNumber, "%s:%d Fail to read new build number"},
        {"extractsize", szExtract, kCbSize, "%s:%d Fail to get patch size"},
        {"packageextractsize", szPackage, kCbSize, "%s:%d Fail to get package size"},
        {"indexdbextractsize", szIndexdb, kCbSize, "%s:%d Fail to get indexdb size"},
        {"qirohdpackimgextractsize", szQirohdpack, kCbSize, "%s:%d Fail to get qirohdpack size"},
    };
    if (!ReadKeys(szPath, before)) {
        *pErr = 7;
        return -1;
    }
    ReadProductVersion(szPath, szProductVersion, "%s:%d Fail to read new product version");
    if (!ReadKeys(szPath, after)) {
        *pErr = 7;
        return -1;
    }

    snprintf(pInfo->szUnique, sizeof(pInfo->szUnique), "%s", szUnique);
    snprintf(pInfo->szProductVersion, sizeof(pInfo->szProductVersion), "%s", szProductVersion);
    pInfo->major = ToInt(szMajor);
    pInfo->minor = ToInt(szMinor);
    pInfo->buildPhase = ToInt(szBuildPhase);
    pInfo->buildNumber = ToInt(szBuildNumber);
    pInfo->quelmVersion = QuelmVersion(pInfo->major, pInfo->minor);
    pInfo->extractSize = strtoll(szExtract, NULL, 10);
    pInfo->packageExtractSize = strtoll(szPackage, NULL, 10);
    pInfo->indexdbExtractSize = strtoll(szIndexdb, NULL, 10);
    pInfo->qirohdpackImgExtractSize = strtoll(szQirohdpack, NULL, 10);

    if (!IsValidVersion(pInfo->buildNumber, pInfo->quelmVersion)) {
        syslog(LOG_ERR, "%s:%d bad buildnumber or version of patch in [%s]: %s, %s, %s", __FILE__,
               __LINE__, szPath, szBuildNumber, szMajor, szMinor);
        *pErr = 7;
        return -1;
    }
    return 0;
}

/* ------------------------------------------------------------------------
 * Version gates and blocked packages
 * ---------------------------------------------------------------------- */

/* Rows 1 to 10 are the packages the new version no longer supports, rows 11
 * and 12 those it never supported; the pre-check tells the two apart. */
const UPDTPackageRow gBlockedPackages[12] = {
    {"RecipeBook", "RecipeBook"},
    {"StarChart", "StarChart"},
    {"tidetable", "TideTable"},
    {"BirdWatch", "BirdWatch"},
    {"ChessClub", "ChessClub"},
    {"LanternServer", "Lantern"},
    {"PaperKite", "PaperKite"},
    {"quillpad", "QuillPad"},
    {"RiverGauge", "RiverGauge"},
    {"MapleNotes", "MapleNotes"},
    {"OrchardManager", "Orchard"},
    {"CopperBell", "CopperBell"},
};

namespace {

const char kMessageKeyFormat[] = "%s=\"%s\"\n";
const char kBlockedPackagesText[] =
    "<span style=\"color:red\">The following installed packages are not supported in QUELM 6.0. "
    "You must uninstall/disable the packages below before upgrading to QUELM 6.0.</span><br><br>";

/* Systems built before this must first reach an intermediate version. */
const int kOldVersionBuild = 5565;
/* Systems built before this cannot keep the blocked packages. */
const int kBlockedPackagesBuild = 7278;

const char *OldVersionText(int quelmVersion)
{
    if (quelmVersion <= 200)
        return "Please upgrade to QUELM 2.1 first.";
    if (quelmVersion <= 402)
        return "Please upgrade to QUELM 4.3 first.";
    if (quelmVersion <= 499)
        return "Please upgrade to QUELM 5.0 first.";
    return "Please upgrade to QUELM 5.2-5565 first.";
}

/* Gathers the labels of the enabled blocked packages into *ppList. */
void ListEnabledBlockedPackages(QKIT_LIST **ppList)
{
    for (const UPDTPackageRow &row : gBlockedPackages) {
        char szEnabled[1024];
        snprintf(szEnabled, sizeof(szEnabled), "/var/packages/%s/enabled", row.szDir);
        if (!QKITFileIsRegular(szEnabled))
            continue;
        if (QKITListAppend(ppList, row.szLabel) < 0)
            syslog(LOG_ERR, "%s:%d Failed to append %s to list", __FILE__, __LINE__, row.szLabel);
    }
}

/* The fixed text, then the labels joined by "<br>" as far as they fit. */
void SetBlockedPackagesMessage(const QKIT_LIST *pList)
{
    char szMsg[1024];
    int cbText = snprintf(szMsg, sizeof(szMsg), "%s", kBlockedPackagesText);
    if (QKITListDump2Str(pList, "<br>", szMsg + cbText, static_cast<int>(sizeof(szMsg)) - cbText) < 0)
        syslog(LOG_ERR, "%s:%d Failed to dump list to string", __FILE__, __LINE__);
    /* Best effort: a failed write leaves the code as it is, unlogged. */
    QKITFileSetKeyValue(UPDT_MESSAGE_PATH, "extramsg", szMsg, kMessageKeyFormat);
}

/* The gates proper; the caller owns the label list. */
int CheckGates(const SysVersionInfo *pSys, const PatchVersionInfo *pPatch, int isRamdisk,
               int isOnDisk, QKIT_LIST **ppList)
{
    if (pSys->major < 2 || pPatch->major < 2) {
        syslog(LOG_ERR, "%s:%d orgMajorVersion=%d, patch version: %d", __FILE__, __LINE__,
               pSys->major, pPatch->major);
        return 13;
    }

    /* The installer may lay any newer build over any system. */
    if (!isRamdisk) {
        if (pSys->buildNumber < kOldVersionBuild) {
            syslog(LOG_ERR, "%s:%d orgQUELMVersion=%d", __FILE__, __LINE__, pSys->quelmVersion);
            UPDTExtraMessageSet(OldVersionText(pSys->quelmVersion));
            return 20;
        }
        if (pSys->buildNumber < kBlockedPackagesBuild) {
            ListEnabledBlockedPackages(ppList);
            if ((*ppList)->nItem > 0) {
                SetBlockedPackagesMessage(*ppList);
                return 20;
            }
        }
    }

    /* Only the running system must get a strictly newer build: the
     * installer may reinstall the same build. */
    bool newer = (!isRamdisk && !isOnDisk) ? pPatch->buildNumber > pSys->buildNumber
                                           : pPatch->buildNumber >= pSys->buildNumber;
    syslog(LOG_ERR, "%s:%d orgBuildNumber = %d, newBuildNumber=%d", __FILE__, __LINE__,
           pSys->buildNumber, pPatch->buildNumber);
    if (!newer)
        return 10;

    char szLine[1024];
    if (pSys->szProductVersion[0])
        snprintf(szLine, sizeof(szLine), "Upgrade from version %s.%d to version %s.%d",
                 pSys->szProductVersion, pSys->buildNumber, pPatch->szProductVersion,
                 pPatch->buildNumber);
    else
        snprintf(szLine, sizeof(szLine), "Upgrade from version %d.%d.%d.%d to version %s.%d",
                 pSys->major, pSys->minor, pSys->buildPhase, pSys->buildNumber,
                 pPatch->szProductVersion, pPatch->buildNumber);
    UPDTLogAppend(szLine);
    return 0;
}

} // namespace

void UPDTExtraMessageSet(const char *szText)
{
    if (QKITFileSetKeyValue(UPDT_MESSAGE_PATH, "extramsg", szText, kMessageKeyFormat) < 0)
        syslog(LOG_ERR, "%s:%d Failed to QKITFileSetKeyValue[0x%04X %s:%d]", __FILE__, __LINE__,
               QKITErrGet(), QKITErrFileGet(), QKITErrLineGet());
}

int UPDTCheckVersionAndPackages(const SysVersionInfo *pSys, const PatchVersionInfo *pPatch,
                                int isRamdisk, int isOnDisk, int *pErr)
{
    if (!pSys || !pPatch || !pErr) {
        syslog(LOG_ERR, "%s:%d bad parameters", __FILE__, __LINE__);
        return -1;
    }

    QKIT_LIST *pList = QKITListAlloc(512);
    if (!pList) {
        syslog(LOG_ERR, "%s:%d Failed to allocate list", __FILE__, __LINE__);
        *pErr = 13;
        return -1;
    }
    int err = CheckGates(pSys, pPatch, isRamdisk, isOnDisk, &pList);
    QKITListFree(pList);
    if (err) {
        *pErr = err;
        return -1;
    }
    return 0;
}

namespace {

/* Rank of one version component: its number, or the pre-release tags below
 * every release; anything else (including "0") ranks 0. */
long ComponentRank(const char *szComp)
{
    long value = strtol(szComp, NULL, 10);
    if (value != 0)
        return value;
    if (strcasecmp(szComp, "alpha") == 0)
        return -30;
    if (strcasecmp(szComp, "beta") == 0)
        return -20;
    if (strcasecmp(szComp, "rc") == 0)
        return -10;
    return 0;
}

/* Cuts the next component off *ppCursor; *ppCursor becomes NULL when no
 * dot followed it. */
const char *NextComponent(char **ppCursor)
{
    char *szComp = *ppCursor;
    char *pDot = strchr(szComp, '.');
    if (pDot) {
        *pDot = '\0';
        *ppCursor = pDot + 1;
    } else {
        *ppCursor = NULL;
    }
    return szComp;
}

bool HasMore(const char *pCursor)
{
    return pCursor && *pCursor;
}

} // namespace

int UPDTVersionCompare(const char *szVerA, const char *szVerB)
{
    if (!szVerA || !szVerB)
        return 0;
    if (!*szVerA || !*szVerB)
        return (*szVerA ? 1 : 0) - (*szVerB ? 1 : 0);

    char szA[32] = "";
    char szB[32] = "";
    snprintf(szA, sizeof(szA), "%s", szVerA);
    snprintf(szB, sizeof(szB), "%s", szVerB);

    char *pA = szA;
    char *pB = szB;
    for (;;) {
        long rankA = ComponentRank(NextComponent(&pA));
        long rankB = ComponentRank(NextComponent(&pB));
        if (rankA != rankB)
            return rankA > rankB ? 1 : -1;
        if (!HasMore(pA) && !HasMore(pB))
            return 0;
        /* A further component beats nothing at all, whatever it says. */
        if (HasMore(pA) && !pB)
            return 1;
        if (HasMore(pB) && !pA)
            return -1;
    }
}
