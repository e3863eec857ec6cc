/*
 * vquelm_updater.cpp - whether the host of a virtual-machine guest allows
 * the guest to be updated.
 */
#include "vquelm_updater.h"

#include "qkit.h"

#include <json-c/json.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <syslog.h>

namespace {

const char kSysVersionPath[] = "/etc.defaults/VERSION";

/* Guests up to this build still use the preparation tool. */
const int kLastPrepareBuild = 7279;
const int kMinHostBuild = 7267;
const int kMinHostSmallFix = 0;
const char kMinPackageVersion[] = "1.1.0-7203";
const char kVersionSeparators[] = ".-_";

/* The guest's own build number; 0 or less when it is missing or invalid. */
int GuestBuild()
{
    char szBuild[64] = {0};
    int build = 0;
    if (QKITFileGetKeyValue(kSysVersionPath, "buildnumber", szBuild, sizeof(szBuild), 0) <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to get buildnumber", __FILE__, __LINE__);
    } else if ((build = (int)strtol(szBuild, NULL, 10)) <= 0) {
        syslog(LOG_ERR, "%s:%d Invalid buildnum %s", __FILE__, __LINE__, szBuild);
    }
    return build;
}

int RunPrepareTool()
{
    char szHost[10];
    char szSmallFix[10];
    snprintf(szHost, sizeof(szHost), "%d", kMinHostBuild);
    snprintf(szSmallFix, sizeof(szSmallFix), "%d", kMinHostSmallFix);

    int ret = QKITProcExec(UPDT_VQUELM_PREPARE, szHost, szSmallFix, NULL, NULL);
    if (ret == 0)
        return UPDT_VQUELM_OK;
    if (ret == -1) {
        syslog(LOG_ERR, "%s:%d Host version not compatible", __FILE__, __LINE__);
        return UPDT_VQUELM_HOST_TOO_OLD;
    }
    syslog(LOG_ERR, "%s:%d VQUELM upgrade prepare failed[%d]", __FILE__, __LINE__, ret);
    return UPDT_VQUELM_CHECK_FAILED;
}

/* Starts the query tool with one query; NULL (logged) when it cannot. */
FILE *OpenQuery(const char *szQuery)
{
    FILE *fp = QKITProcPopen(UPDT_VQUELM_TOOL, "r", szQuery, (const char *)NULL);
    if (fp == NULL)
        syslog(LOG_ERR, "%s:%d Failed to get host version, qiroerr=[0x%04X]", __FILE__, __LINE__,
               QKITErrGet());
    return fp;
}

/* The first line of the reply into *pszLine (the caller frees it, also on
 * failure); false (logged) when there is none. */
bool ReadReply(FILE *fp, char **pszLine)
{
    size_t cb = 0;
    if (getline(pszLine, &cb, fp) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to readline, errno=%m", __FILE__, __LINE__);
        return false;
    }
    (*pszLine)[strcspn(*pszLine, "\n")] = '\0';
    return true;
}

/* The reply parsed; NULL (logged) when it is no JSON. */
json_object *ParseReply(const char *szLine)
{
    json_object *pObj = json_tokener_parse(szLine);
    if (pObj == NULL)
        syslog(LOG_ERR, "%s:%d Failed to parse json %s", __FILE__, __LINE__, szLine);
    return pObj;
}

/* Member szKey of pObj when it has the JSON type wanted, else NULL. */
json_object *Member(json_object *pObj, const char *szKey, json_type type)
{
    json_object *pMember = NULL;
    if (!json_object_object_get_ex(pObj, szKey, &pMember) || !json_object_is_type(pMember, type))
        return NULL;
    return pMember;
}

int CheckHostVersion()
{
    FILE *fp = OpenQuery("--host-quelm-version-get");
    if (fp == NULL)
        return UPDT_VQUELM_CHECK_FAILED;

    int result = UPDT_VQUELM_CHECK_FAILED;
    char *szLine = NULL;
    json_object *pObj = NULL;
    if (ReadReply(fp, &szLine) && (pObj = ParseReply(szLine)) != NULL) {
        json_object *pBuild = Member(pObj, "buildnumber", json_type_int);
        json_object *pSmallFix = Member(pObj, "smallfixnumber", json_type_int);
        if (pBuild == NULL || pSmallFix == NULL) {
            syslog(LOG_ERR, "%s:%d Json format error %s", __FILE__, __LINE__, szLine);
        } else {
            int host = json_object_get_int(pBuild);
            int smallFix = json_object_get_int(pSmallFix);
            if (host < kMinHostBuild || (host == kMinHostBuild && smallFix < kMinHostSmallFix)) {
                syslog(LOG_ERR, "%s:%d host quelm version not compatible [%d,%d,%d,%d]", __FILE__,
                       __LINE__, host, smallFix, kMinHostBuild, kMinHostSmallFix);
                result = UPDT_VQUELM_HOST_TOO_OLD;
            } else {
                result = UPDT_VQUELM_OK;
            }
        }
    }

    free(szLine);
    json_object_put(pObj);
    if (QKITProcPclose(fp) < 0)
        syslog(LOG_ERR, "%s:%d Failed to pclose quelm version result", __FILE__, __LINE__);
    return result;
}

/* Every component of the installed version must be at least the minimum's
 * at the same position; a greater one does not end the walk. Components
 * beyond the minimum's count for nothing: there is nothing to hold them to. */
int ComparePackageVersion(const QKIT_LIST *pInstalled, const QKIT_LIST *pMinimum)
{
    int n = pInstalled->nItem < pMinimum->nItem ? pInstalled->nItem : pMinimum->nItem;
    for (int i = 0; i < n; i++) {
        long installed = strtol(QKITListGet(pInstalled, i), NULL, 10);
        long minimum = strtol(QKITListGet(pMinimum, i), NULL, 10);
        if (installed < minimum)
            return UPDT_VQUELM_PACKAGE_TOO_OLD;
    }
    return UPDT_VQUELM_OK;
}

/* The installed version szVersion, split and held to the minimum. */
int JudgePackageVersion(const char *szVersion, QKIT_LIST **ppInstalled, QKIT_LIST **ppMinimum)
{
    if (QKITStrTok(szVersion, kVersionSeparators, ppInstalled) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to tokenize old package version", __FILE__, __LINE__);
        return UPDT_VQUELM_CHECK_FAILED;
    }
    if (QKITStrTok(kMinPackageVersion, kVersionSeparators, ppMinimum) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to tokenize", __FILE__, __LINE__);
        return UPDT_VQUELM_CHECK_FAILED;
    }
    if ((*ppInstalled)->nItem < 3) {
        syslog(LOG_ERR, "%s:%d Invalid old version %s", __FILE__, __LINE__, szVersion);
        return UPDT_VQUELM_CHECK_FAILED;
    }
    if ((*ppMinimum)->nItem < 4) {
        syslog(LOG_ERR, "%s:%d Invalid new version %s", __FILE__, __LINE__, kMinPackageVersion);
        return UPDT_VQUELM_CHECK_FAILED;
    }
    return ComparePackageVersion(*ppInstalled, *ppMinimum);
}

/* The package query's reply line, judged. */
int JudgePackageReply(const char *szLine, QKIT_LIST **ppInstalled, QKIT_LIST **ppMinimum)
{
    json_object *pObj = ParseReply(szLine);
    if (pObj == NULL)
        return UPDT_VQUELM_CHECK_FAILED;

    int result = UPDT_VQUELM_CHECK_FAILED;
    json_object *pVersion = Member(pObj, "version", json_type_string);
    if (pVersion == NULL) {
        syslog(LOG_ERR, "%s:%d Json format error %s", __FILE__, __LINE__, szLine);
    } else {
        /* Only the first 31 characters take part. */
        char szVersion[32];
        snprintf(szVersion, sizeof(szVersion), "%s", json_object_get_string(pVersion));
        result = JudgePackageVersion(szVersion, ppInstalled, ppMinimum);
    }
    json_object_put(pObj);
    return result;
}

int CheckPackageVersion()
{
    QKIT_LIST *pInstalled = QKITListAlloc(512);
    QKIT_LIST *pMinimum = QKITListAlloc(512);
    int result = UPDT_VQUELM_CHECK_FAILED;
    FILE *fp = NULL;
    char *szLine = NULL;

    if (pInstalled == NULL || pMinimum == NULL) {
        syslog(LOG_ERR, "%s:%d Failed to alloc list", __FILE__, __LINE__);
        result = -1;
    } else if ((fp = OpenQuery("--host-virtualization-package-version-get")) == NULL) {
        /* result stays 2 */
    } else if (!ReadReply(fp, &szLine)) {
        /* A tool that prints nothing says by exit status 1 that the package
         * is too old. */
        int status = QKITProcPclose(fp);
        fp = NULL;
        if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 1) {
            syslog(LOG_ERR, "%s:%d Package version is too old", __FILE__, __LINE__);
            result = UPDT_VQUELM_PACKAGE_TOO_OLD;
        } else {
            syslog(LOG_ERR, "%s:%d Failed to pclose [%d]", __FILE__, __LINE__, status);
        }
    } else {
        result = JudgePackageReply(szLine, &pInstalled, &pMinimum);
    }

    QKITListFree(pInstalled);
    QKITListFree(pMinimum);
    free(szLine);
    if (fp != NULL && QKITProcPclose(fp) < 0)
        syslog(LOG_ERR, "%s:%d Failed to pclose package version result", __FILE__, __LINE__);
    return result;
}

int CheckHost()
{
    int result = CheckHostVersion();
    if (result != 0) {
        syslog(LOG_ERR, "%s:%d Check QUELM version fail [%d]", __FILE__, __LINE__, result);
    } else if ((result = CheckPackageVersion()) != 0) {
        syslog(LOG_ERR, "%s:%d Check package version fail [%d]", __FILE__, __LINE__, result);
    }
    syslog(LOG_ERR, "%s:%d VQUELM upgrade prepare result[%d]", __FILE__, __LINE__, result);
    return result;
}

} // namespace

int UPDTVirtualEditionCheck(void)
{
    syslog(LOG_ERR, "%s:%d VQUELM upgrade preparing...", __FILE__, __LINE__);

    int result = -1;
    int build = GuestBuild();
    if (build <= 0)
        syslog(LOG_ERR, "%s:%d Failed to get buildnumber", __FILE__, __LINE__);
    else if (build <= kLastPrepareBuild)
        result = RunPrepareTool();
    else
        result = CheckHost();

    syslog(LOG_ERR, "%s:%d VQUELM upgrade prepare result[%d]", __FILE__, __LINE__, result);
    return result;
}
