/*
 * updater_boot_verify.h - the factory step with its check passed in.
 *
 * UPDTFactoryUpdate asks QIROFactoryCheckPatch, which reports for every
 * model of this platform that no factory upgrade is needed. This variant
 * takes the check as a function, so that the attempts, mounts and
 * verifications of a model that needs one can run as well.
 */
#ifndef UPDATER_BOOT_VERIFY_H
#define UPDATER_BOOT_VERIFY_H

/* UPDTFactoryUpdate with pfnCheck in place of QIROFactoryCheckPatch; the
 * same results. pfnCheck must not be NULL. */
int UPDTFactoryUpdateWith(int (*pfnCheck)(void), int *pGroupFail);

#endif /* UPDATER_BOOT_VERIFY_H */
