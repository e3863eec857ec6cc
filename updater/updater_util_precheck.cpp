/*
 * updater_util_precheck.cpp - the pre-check that the user interface runs
 * (option -p) before the user confirms an update: it judges the patch
 * against the running system, changes nothing, and leaves its verdict in
 * "/tmp/customized_reason".
 */
#include "updater_util.h"

#include "qkit.h"
#include "updater.h"
#include "vquelm_updater.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

namespace {

const char kReasonPath[] = "/tmp/customized_reason";
const char kPackageEnabledFormat[] = "/var/packages/%s/enabled";
const char kListItemFormat[] = "<li style=\"list-style-position: inside;\">%s</li>";

/* Systems built up to this are too old for the patch. */
const int kLastTooOldBuild = 5564;

/* The texts file's values are at most 511 characters. */
const int kTextSize = 512;
/* Composed messages and the reason: at most 4095 characters. */
const int kMessageSize = 4096;

/* Row 10 of the blocked packages as the pre-check names it. */
const UPDTPackageRow kIncompatibleRow10 = {"MapleNote", "MapleNote"};

/* Packages the new version no longer supports, in the order listed. */
const UPDTPackageRow *const kIncompatiblePackages[] = {
    &gBlockedPackages[0], &gBlockedPackages[1], &gBlockedPackages[2], &gBlockedPackages[3],
    &gBlockedPackages[4], &gBlockedPackages[5], &gBlockedPackages[6], &gBlockedPackages[7],
    &gBlockedPackages[8], &kIncompatibleRow10,
};

/* Packages the new version never supported, in the order listed. */
const UPDTPackageRow *const kNeverSupportedPackages[] = {
    &gBlockedPackages[11],
    &gBlockedPackages[10],
};

/* The parts joined into szOut (cbOut bytes), cut where they do not fit. */
void Concat(char *szOut, size_t cbOut, std::initializer_list<const char *> parts)
{
    std::string text;
    for (const char *szPart : parts)
        text += szPart;
    snprintf(szOut, cbOut, "%s", text.c_str());
}

const char *ErrFile()
{
    const char *szFile = QKITErrFileGet();
    return szFile ? szFile : "";
}

/* The directory part of the program path ("." when it has none) into
 * *pDir; false (logged) when the path cannot be copied. */
bool ProgramDir(std::string *pDir)
{
    char *szPath = strdup(gProgramPath);
    if (szPath == NULL) {
        syslog(LOG_ERR, "%s:%d Failed to strdup, err=%m", __FILE__, __LINE__);
        return false;
    }
    char *pSlash = strrchr(szPath, '/');
    if (pSlash == NULL)
        *pDir = ".";
    else
        pDir->assign(szPath, pSlash - szPath);
    free(szPath);
    return true;
}

/* The patch's texts in the user's language. */
class Texts {
public:
    explicit Texts(const char *szPath) : szPath_(szPath) {}

    /* szKey's value into szText (kTextSize bytes); "" (logged) when it
     * cannot be read. */
    void Get(const char *szKey, char *szText) const
    {
        szText[0] = '\0';
        if (QKITFileGetKeyValue(szPath_, szKey, szText, kTextSize, 0) <= 0) {
            szText[0] = '\0';
            syslog(LOG_ERR, "%s:%d Failed to find key [0x%04X %s:%d]", __FILE__, __LINE__,
                   QKITErrGet(), ErrFile(), QKITErrLineGet());
        }
    }

private:
    const char *szPath_;
};

void SetVerdict(const char *szKey, const char *szValue)
{
    if (QKITFileSetKeyValue(kReasonPath, szKey, szValue, NULL) < 0)
        syslog(LOG_ERR, "%s:%d Failed to set key value [0x%04X %s:%d]", __FILE__, __LINE__,
               QKITErrGet(), ErrFile(), QKITErrLineGet());
}

/* The version to upgrade to first, by the system's combined version. */
const char *StepVersion(int quelmVersion)
{
    if (quelmVersion <= 200)
        return "2.1";
    if (quelmVersion <= 402)
        return "4.3";
    if (quelmVersion <= 499)
        return "5.0";
    return "5.2-5565";
}

/* The patch's refusal text with szArg in place of its one "%s". The text
 * comes from outside, so it is never used as a format: "%%" stands for
 * "%", and any other conversion, a second "%s" included, stays as it is. */
void FillPlaceholder(const char *szText, const char *szArg, char *szOut, size_t cbOut)
{
    std::string out;
    bool bFilled = false;
    for (const char *p = szText; *p != '\0'; p++) {
        if (p[0] == '%' && p[1] == '%') {
            out += '%';
            p++;
        } else if (p[0] == '%' && p[1] == 's' && !bFilled) {
            out += szArg;
            bFilled = true;
            p++;
        } else {
            out += *p;
        }
    }
    Concat(szOut, cbOut, {out.c_str()});
}

/* Refuses a system too old for the patch: "can_continue" "no" with the
 * refusal as the reason. Returns true when the refusal is not empty. */
bool RefuseOldSystem(const SysVersionInfo &sys, const Texts &texts)
{
    syslog(LOG_ERR, "%s:%d orgQUELMVersion=%d", __FILE__, __LINE__, sys.quelmVersion);

    char szText[kTextSize];
    texts.Get("not_enough_version", szText);

    char szLabel[128];
    snprintf(szLabel, sizeof(szLabel), "%s %s", sys.szOsName, StepVersion(sys.quelmVersion));
    char szReason[kMessageSize];
    FillPlaceholder(szText, szLabel, szReason, sizeof(szReason));

    QKITFileSetKeyValue(kReasonPath, "can_continue", "no", NULL);
    SetVerdict("reason", szReason);
    return szReason[0] != '\0';
}

/* Appends the list item of every enabled package of the table. */
void ListEnabled(const UPDTPackageRow *const *ppRows, size_t nRows, QKIT_LIST **ppList)
{
    for (size_t i = 0; i < nRows; i++) {
        char szEnabled[1024];
        snprintf(szEnabled, sizeof(szEnabled), kPackageEnabledFormat, ppRows[i]->szDir);
        if (!QKITFileIsRegular(szEnabled))
            continue;
        char szItem[1024];
        snprintf(szItem, sizeof(szItem), kListItemFormat, ppRows[i]->szLabel);
        if (QKITListAppend(ppList, szItem) < 0)
            syslog(LOG_ERR, "%s:%d Failed to append %s to list", __FILE__, __LINE__, szItem);
    }
}

/* The items of a list joined without separator into szItems (2048 bytes);
 * what fitted stays when not all did. */
void JoinItems(const QKIT_LIST *pList, char *szItems, int cbItems, const char *szWhich)
{
    if (QKITListDump2Str(pList, "", szItems, cbItems) < 0)
        syslog(LOG_ERR, "%s:%d Failed to dump %s list to string", __FILE__, __LINE__, szWhich);
}

/* The package message into szMessage (kMessageSize bytes): "" when no
 * listed package is enabled. */
bool ComposePackageMessage(const Texts &texts, char *szMessage)
{
    szMessage[0] = '\0';
    QKIT_LIST *pIncompatible = QKITListAlloc(512);
    QKIT_LIST *pNeverSupported = QKITListAlloc(512);
    if (pIncompatible == NULL || pNeverSupported == NULL) {
        syslog(LOG_ERR, "%s:%d Failed to allocate list", __FILE__, __LINE__);
        QKITListFree(pIncompatible);
        QKITListFree(pNeverSupported);
        return false;
    }

    ListEnabled(kIncompatiblePackages,
                sizeof(kIncompatiblePackages) / sizeof(kIncompatiblePackages[0]), &pIncompatible);
    ListEnabled(kNeverSupportedPackages,
                sizeof(kNeverSupportedPackages) / sizeof(kNeverSupportedPackages[0]),
                &pNeverSupported);

    if (pIncompatible->nItem > 0 || pNeverSupported->nItem > 0) {
        char szIncompatibleDesc[kTextSize];
        char szNeverSupportDesc[kTextSize];
        texts.Get("incompatible_desc", szIncompatibleDesc);
        texts.Get("never_support_desc", szNeverSupportDesc);

        char szIncompatible[2048];
        char szNeverSupported[2048];
        JoinItems(pIncompatible, szIncompatible, sizeof(szIncompatible), "incompatible");
        JoinItems(pNeverSupported, szNeverSupported, sizeof(szNeverSupported), "never_support");

        if (pIncompatible->nItem > 0 && pNeverSupported->nItem > 0)
            Concat(szMessage, kMessageSize, {szIncompatibleDesc, szIncompatible, "<br>",
                                             szNeverSupportDesc, szNeverSupported, "<br>"});
        else if (pIncompatible->nItem > 0)
            Concat(szMessage, kMessageSize, {szIncompatibleDesc, szIncompatible, "<br>"});
        else
            Concat(szMessage, kMessageSize, {szNeverSupportDesc, szNeverSupported, "<br>"});
    }

    QKITListFree(pIncompatible);
    QKITListFree(pNeverSupported);
    return true;
}

/* The patch's version record, from the program's directory. */
bool ReadPatchRecord(PatchVersionInfo *pPatch)
{
    std::string dir;
    if (!ProgramDir(&dir))
        return false;
    int err = 0;
    memset(pPatch, 0, sizeof(*pPatch));
    if (UPDTGetPatchVersionInfo(dir.c_str(), pPatch, &err) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get patch info, errorNum = %d", __FILE__, __LINE__, err);
        return false;
    }
    return true;
}

} // namespace

int CheckPackageSizeFullVolume(const PatchVersionInfo *pPatch)
{
    /* The user learns of the lack of room from the verdict instead. */
    return UPDTPackageRoomCheck("CheckPackageSizeFullVolume", pPatch, NULL);
}

int UPDTPreCheck(void)
{
    std::string dir;
    if (!ProgramDir(&dir))
        return UPDT_PRECHECK_INFORM;
    char szTextsPath[1024];
    int cchTextsPath = snprintf(szTextsPath, sizeof(szTextsPath), "%s/texts/%s/strings",
                                dir.c_str(), gLanguage);
    if (unlink(kReasonPath) != 0 && errno != ENOENT)
        syslog(LOG_ERR, "%s:%d Failed to remove %s, err=%m", __FILE__, __LINE__, kReasonPath);

    /* A cut path would name another file: count it as missing. */
    if (cchTextsPath >= (int)sizeof(szTextsPath) || !QKITFileIsRegular(szTextsPath)) {
        syslog(LOG_ERR, "%s:%d Failed to get strings! %s[0x%04X %s:%d]", __FILE__, __LINE__,
               szTextsPath, QKITErrGet(), ErrFile(), QKITErrLineGet());
        return UPDT_PRECHECK_INFORM;
    }
    const Texts texts(szTextsPath);

    if (QKITConfIsQvirt6()) {
        int host = UPDTVirtualEditionCheck();
        if (host != UPDT_VQUELM_OK) {
            syslog(LOG_ERR, "%s:%d Host QUELM version or package version is not enough", __FILE__,
                   __LINE__);
            if (host == UPDT_VQUELM_HOST_TOO_OLD)
                return UPDT_PRECHECK_HOST_TOO_OLD;
            if (host == UPDT_VQUELM_PACKAGE_TOO_OLD)
                return UPDT_PRECHECK_PACKAGE_TOO_OLD;
            return UPDT_PRECHECK_HOST_CHECK_FAILED;
        }
    }

    SysVersionInfo sys;
    memset(&sys, 0, sizeof(sys));
    int err = 0;
    if (UPDTGetSysVersionInfo("/", &sys, &err) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get system info, errorNum = %d", __FILE__, __LINE__, err);
        syslog(LOG_ERR, "%s:%d Failed to parse version to update", __FILE__, __LINE__);
        return UPDT_PRECHECK_INFORM;
    }
    if (sys.buildNumber <= kLastTooOldBuild && RefuseOldSystem(sys, texts)) {
        syslog(LOG_ERR, "%s:%d Version not enough", __FILE__, __LINE__);
        return UPDT_PRECHECK_INFORM;
    }

    char szPackageMessage[kMessageSize];
    PatchVersionInfo patch;
    if (!ComposePackageMessage(texts, szPackageMessage) || !ReadPatchRecord(&patch)) {
        syslog(LOG_ERR, "%s:%d soft check failed", __FILE__, __LINE__);
        return UPDT_PRECHECK_INFORM;
    }

    char szFullVolumeDesc[kTextSize] = "";
    char szFullVolumeMessage[kMessageSize] = "";
    if (CheckPackageSizeFullVolume(&patch) != 0) {
        texts.Get("full_volume_desc", szFullVolumeDesc);
        Concat(szFullVolumeMessage, sizeof(szFullVolumeMessage), {szFullVolumeDesc, "<br>"});
    }

    char szReason[kMessageSize] = "";
    if (szPackageMessage[0] != '\0' || szFullVolumeMessage[0] != '\0') {
        char szConfirm[kTextSize];
        texts.Get("confirm_continue", szConfirm);
        Concat(szReason, sizeof(szReason), {szPackageMessage, szFullVolumeDesc, "<br>", szConfirm});
    }

    SetVerdict("can_continue", "yes");
    SetVerdict("reason", szReason);
    if (szReason[0] == '\0')
        return 0;
    syslog(LOG_ERR, "%s:%d Inform user or block update flow", __FILE__, __LINE__);
    return UPDT_PRECHECK_INFORM;
}
