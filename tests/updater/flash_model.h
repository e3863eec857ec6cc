// The raw flash for the flash tests: eight MTD partitions "/dev/mtd0" to
// "/dev/mtd7" served by the device model, each answering the kernel's
// MEMGETINFO request, and the flash driver behind "/dev/mtd0" with its
// layout, format and partition requests. Those three pass an argument that
// their codes do not describe, so they reach the model through the
// updater's flash driver hook, which the model points at itself.
#ifndef QIROTEST_FLASH_MODEL_H
#define QIROTEST_FLASH_MODEL_H

#include "updater.h"

#include "device_model.h"

#include <errno.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace qirotest {

const uint32_t kReadLayout = 0x80084D1A;
const uint32_t kFormat = 0x40044D18;
const uint32_t kPartition = 0x40084D19;

class FlashModel {
public:
    // Partitions of the given sizes in bytes, their bytes filled with a
    // pattern of their own; MEMGETINFO reports erasesize.
    explicit FlashModel(const std::vector<uint32_t> &sizes, uint32_t erasesize = 16384)
        : sizes_(sizes), datalens_(sizes.size(), 0), erasesize_(erasesize)
    {
        current_ = this;
        saved_ = gpfnUPDTFlashDriverCall;
        gpfnUPDTFlashDriverCall = &FlashModel::DriverCall;
        for (size_t i = 0; i < sizes.size(); i++) {
            model_.AddNode(Device((int)i));
            model_.SetData(Device((int)i), std::string(sizes[i], (char)('A' + i)));
            model_.SetAnswer(Device((int)i), [this, i](uint32_t code, const std::string &in,
                                                        std::string *pOut) { return Answer((int)i, code, in, pOut); });
        }
    }
    ~FlashModel()
    {
        gpfnUPDTFlashDriverCall = saved_;
        current_ = nullptr;
    }

    static std::string Device(int i) { return "/dev/mtd" + std::to_string(i); }
    std::string Data(int i) { return model_.Data(Device(i)); }
    void SetData(int i, const std::string &data) { model_.SetData(Device(i), data); }
    void SetDataLength(int i, int32_t cb) { datalens_[i] = cb; }
    uint32_t Size(int i) const { return sizes_[i]; }
    // The requests of the flash driver on "/dev/mtd0", in order.
    std::vector<DeviceRequest> DriverRequests()
    {
        std::vector<DeviceRequest> out;
        for (const DeviceRequest &r : model_.Requests(Device(0))) {
            if (r.code == kReadLayout || r.code == kFormat || r.code == kPartition)
                out.push_back(r);
        }
        return out;
    }

    int layoutResult = 0;
    int formatResult = 0;
    int partitionResult = 0;
    int infoResult = 0;
    void SetEraseSize(uint32_t cb) { erasesize_ = cb; }

private:
    int Answer(int i, uint32_t code, const std::string &in, std::string *pOut)
    {
        if (code == MEMGETINFO) {
            if (infoResult < 0)
                return infoResult;
            mtd_info_user info;
            memset(&info, 0, sizeof(info));
            info.type = MTD_NORFLASH;
            info.size = sizes_[i];
            info.erasesize = erasesize_;
            pOut->assign((const char *)&info, sizeof(info));
            return 0;
        }
        if (i != 0)
            return -ENOTTY;
        if (code == kReadLayout) {
            if (layoutResult < 0)
                return layoutResult;
            std::vector<int32_t> pairs;
            for (size_t p = 0; p < 8; p++) {
                pairs.push_back(p < sizes_.size() ? (int32_t)sizes_[p] : 0);
                pairs.push_back(p < datalens_.size() ? datalens_[p] : 0);
            }
            pOut->assign((const char *)pairs.data(), pairs.size() * sizeof(int32_t));
            return 0;
        }
        if (code == kFormat)
            return formatResult;
        if (code == kPartition) {
            if (partitionResult < 0)
                return partitionResult;
            // The flash is cut anew: each partition gets its units, erased.
            // Nothing of the old layout survives, so whatever a partition
            // holds afterwards was written after the cut.
            for (size_t p = 0; p < sizes_.size() && (p + 1) * 4 <= in.size(); p++) {
                uint32_t units;
                memcpy(&units, in.data() + p * 4, 4);
                sizes_[p] = units * 16384;
                SetData((int)p, std::string(sizes_[p], '\xFF'));
            }
            return 0;
        }
        return -ENOTTY;
    }

    // The updater's hook: hands the request to the model with the bytes
    // that the driver's contract gives each of the three.
    static int DriverCall(int fd, unsigned long ulRequest, void *pArg)
    {
        std::string in, out;
        if (ulRequest == kReadLayout) {
            out.assign(64, '\0');
        } else if (ulRequest == kFormat) {
            uint32_t value = (uint32_t)(uintptr_t)pArg;
            in.assign((const char *)&value, sizeof(value));
        } else if (ulRequest == kPartition) {
            in.assign((const char *)pArg, 32);
        }
        int r = current_->model_.Request(current_->model_.DeviceOf(fd), (uint32_t)ulRequest, in, &out);
        if (r < 0) {
            errno = -r;
            return -1;
        }
        if (ulRequest == kReadLayout)
            memcpy(pArg, out.data(), 64);
        return r;
    }

    static inline FlashModel *current_ = nullptr;
    DeviceModel model_;
    std::vector<uint32_t> sizes_;
    std::vector<int32_t> datalens_;
    uint32_t erasesize_;
    UPDT_FLASH_DRIVER_CALL saved_ = nullptr;
};

} // namespace qirotest

#endif
