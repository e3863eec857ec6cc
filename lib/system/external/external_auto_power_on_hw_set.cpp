#include "qirosystem.h"

#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace {

static_assert(sizeof(AUTO_POWER_ON) == 308, "the BIOS device takes 308 bytes");

const unsigned long kAutoPowerOnRequest = 0xC1344B13; /* _IOWR('K', 0x13, 308) */

// The record must not make the conversion run past it, and the controller
// knows only real times.
bool ScheduleFits(const AUTO_POWER_ON *pSchedule)
{
    if (pSchedule->count > AUTO_POWER_ON_MAX_ENTRIES)
        return false;
    for (int i = 0; i < pSchedule->count; i++) {
        if (pSchedule->entries[i].minute > 59 || pSchedule->entries[i].hour > 23)
            return false;
    }
    return true;
}

// Moves every day of the mask by dayShift - 1 days: 1 keeps the days, 0 moves
// them one back (day 0 to day 6), 2 one forward (day 6 to day 0).
uint8_t ShiftDays(uint8_t mask, int dayShift)
{
    int by = ((dayShift - 1) % 7 + 7) % 7;
    uint8_t out = 0;
    for (int day = 0; day < 7; day++) {
        if (mask & (1u << day))
            out |= (uint8_t)(1u << ((day + by) % 7));
    }
    return out;
}

// The controller keeps the schedule in UTC; the caller gives local times.
void ConvertToUtc(const AUTO_POWER_ON *pLocal, AUTO_POWER_ON *pUtc)
{
    memset(pUtc, 0, sizeof(*pUtc));
    pUtc->count = pLocal->count;
    pUtc->enabled = pLocal->enabled;

    tzset();
    time_t now = time(NULL);
    struct tm tmNow;
    long dstShift = 0;
    if (localtime_r(&now, &tmNow) != NULL && tmNow.tm_isdst == 1) {
        tmNow.tm_isdst = 0;
        dstShift = (long)(mktime(&tmNow) - now);
    }
    long offset = timezone - dstShift;  // seconds west of UTC
    long hourOffset = offset / 3600;
    long minuteOffset = (offset - hourOffset * 3600) / 60;

    for (int i = 0; i < pLocal->count; i++) {
        const AUTO_POWER_ON_ENTRY &in = pLocal->entries[i];
        long m = in.minute + minuteOffset;
        long h = in.hour;
        if (m < 0)
            h--;
        else if (m >= 60)
            h++;
        long t = h + hourOffset + 24;
        long dayShift = t >= 0 ? t / 24 : (t - 23) / 24;
        AUTO_POWER_ON_ENTRY &out = pUtc->entries[i];
        out.minute = (uint8_t)((m + 60) % 60);
        out.hour = (uint8_t)(t - dayShift * 24);
        out.weekdayMask = ShiftDays(in.weekdayMask, (int)dayShift);
    }
}

} // namespace

int QIROExternalAutoPowerOnHwSet(const AUTO_POWER_ON *pSchedule)
{
    if (pSchedule == NULL || !ScheduleFits(pSchedule)) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }
    int fd = QIROBiosOpen();
    if (fd < 0)
        return -1;

    // The request hands the record back, so the device gets a copy: the
    // caller's own when disabled, the converted one when enabled.
    AUTO_POWER_ON record;
    if (pSchedule->enabled != 0)
        ConvertToUtc(pSchedule, &record);
    else
        record = *pSchedule;
    if (ioctl(fd, kAutoPowerOnRequest, &record) < 0) {
        close(fd);
        return -1;
    }
    QIROHwCommandSend(pSchedule->enabled != 0 ? QIRO_HW_CMD_AUTO_POWER_ON_SET
                                              : QIRO_HW_CMD_AUTO_POWER_ON_CLEAR,
                      0, NULL);
    close(fd);
    return 0;
}
