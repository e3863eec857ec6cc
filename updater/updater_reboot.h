/*
 * updater_reboot.h - the updater's takeover of the reboot command.
 *
 * While an update is in place the updater can stand at "/sbin/reboot":
 * started under the name "reboot" it waits for the control daemon kolvd
 * to end, programs the BIOS to power the box on again in a minute or two,
 * and powers it off. The system's own reboot program waits in
 * "/sbin/reboot.bak" until it is restored.
 *
 * On the running system ("/initrd" exists) "/sbin/halt" and "/sbin/poweroff"
 * are symbolic links to "/sbin/reboot"; while it is replaced they are full
 * copies of the system's reboot program. In the installer's ramdisk they
 * are left alone. Messages go to the system log at LOG_ERR. No function
 * here undoes its earlier steps when a later one fails.
 */
#ifndef UPDATER_REBOOT_H
#define UPDATER_REBOOT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Waits up to five seconds for kolvd (pid file "/var/run/kolvd.pid") to end,
 * kills it with SIGKILL if it does not, then programs an automatic power-on
 * for every day at the present local time plus two minutes (plus one minute
 * by the BIOS clock in the ramdisk), one more when the seconds are past 29.
 * Returns 0, or -1 when the BIOS clock or the schedule cannot be reached. */
int UPDTScheduleNextPowerOn(void);

/* Moves "/sbin/reboot" to "/sbin/reboot.bak" and copies the program
 * "updater" of the current directory to "/sbin/reboot"; on the running
 * system "/sbin/poweroff" and "/sbin/halt" become copies of the saved
 * program first. Returns 0; -1 when the backup exists already (nothing is
 * changed, so a second replacement never overwrites the saved program) or
 * a rename or removal fails; the exit status of a copy that fails. */
int UPDTReplaceReboot(void);

/* Puts "/sbin/reboot.bak" back at "/sbin/reboot" and, on the running
 * system, "/sbin/poweroff" and "/sbin/halt" back as links to it. Returns 0;
 * -1 when there is no backup (nothing is changed) or a rename or removal
 * fails; the exit status of a link command that fails. */
int UPDTRestoreReboot(void);

/* Handles a start under the name "reboot" (the part of szArgv0 after its
 * last '/'): schedules the next power-on and, when that worked, runs
 * "/sbin/poweroff". Returns 0 when started as "reboot" (also when the
 * power-on could not be programmed: then the box stays on), 1 for any
 * other name (nothing done), -1 for a NULL name. */
int UPDTRebootEntry(const char *szArgv0);

#ifdef __cplusplus
}
#endif

#endif /* UPDATER_REBOOT_H */
