#include "device_model.h"

#include "sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fuse.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace qirotest {

namespace {

const uint32_t kMaxWrite = 128 * 1024;
const size_t kBufSize = kMaxWrite + 64 * 1024;

std::string NodeName(const std::string &device)
{
    std::string name = device;
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

void FillAttr(fuse_attr *pAttr, uint64_t ino, bool fDir, uint64_t cbSize)
{
    memset(pAttr, 0, sizeof(*pAttr));
    pAttr->ino = ino;
    pAttr->size = cbSize;
    pAttr->blocks = (cbSize + 511) / 512;
    pAttr->mode = fDir ? (S_IFDIR | 0755) : (S_IFREG | 0666);
    pAttr->nlink = fDir ? 2 : 1;
    pAttr->blksize = 4096;
}

} // namespace

DeviceModel::DeviceModel(const std::string &fsType)
{
    static std::atomic<int> counter{0};
    mount_ = "/run/qiro-devmodel." + std::to_string(getpid()) + "." + std::to_string(counter++);
    if (!MakeDirs(mount_))
        return;
    int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    std::string opts = "fd=" + std::to_string(fd) +
                       ",rootmode=40000,user_id=0,group_id=0,allow_other";
    if (mount("qiro-devmodel", mount_.c_str(), fsType.c_str(), MS_NOSUID | MS_NODEV,
              opts.c_str()) != 0) {
        close(fd);
        return;
    }
    stop_ = eventfd(0, EFD_CLOEXEC);
    fuse_ = fd;
    thread_ = std::thread(&DeviceModel::Serve, this);
}

DeviceModel::~DeviceModel()
{
    if (fuse_ < 0)
        return;
    for (const Node &n : nodes_) {
        if (n.bound)
            umount2(n.device.c_str(), MNT_DETACH);
        unlink(n.device.c_str());
    }
    umount2(mount_.c_str(), MNT_DETACH);
    uint64_t one = 1;
    if (write(stop_, &one, sizeof(one)) != (ssize_t)sizeof(one))
        abort();
    thread_.join();
    close(stop_);
    close(fuse_);
    rmdir(mount_.c_str());
}

bool DeviceModel::AddNode(const std::string &device, size_t cbSize)
{
    std::string name = NodeName(device);
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (FindLocked(device) == nullptr)
            nodes_.push_back(Node{device, name, std::string(cbSize, '\0'), nullptr, false, ""});
    }
    size_t slash = device.rfind('/');
    if (slash != std::string::npos && slash > 0)
        MakeDirs(device.substr(0, slash));
    unlink(device.c_str());
    return symlink((mount_ + "/" + name).c_str(), device.c_str()) == 0;
}

bool DeviceModel::AddFile(const std::string &path, size_t cbSize)
{
    std::string name = NodeName(path);
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (FindLocked(path) != nullptr)
            return false;
        nodes_.push_back(Node{path, name, std::string(cbSize, '\0'), nullptr, true, ""});
    }
    unlink(path.c_str());
    return WriteFile(path, "") &&
           mount((mount_ + "/" + name).c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

std::string DeviceModel::Written(const std::string &device)
{
    std::lock_guard<std::mutex> lock(mu_);
    Node *n = FindLocked(device);
    return n != nullptr ? n->written : std::string();
}

void DeviceModel::SetData(const std::string &device, const std::string &data)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (Node *n = FindLocked(device))
        n->data = data;
}

std::string DeviceModel::Data(const std::string &device)
{
    std::lock_guard<std::mutex> lock(mu_);
    Node *n = FindLocked(device);
    return n != nullptr ? n->data : std::string();
}

void DeviceModel::SetAnswer(const std::string &device, DeviceAnswer answer)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (Node *n = FindLocked(device))
        n->answer = std::move(answer);
}

std::vector<DeviceRequest> DeviceModel::Requests()
{
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

std::vector<DeviceRequest> DeviceModel::Requests(const std::string &device)
{
    std::vector<DeviceRequest> out;
    for (const DeviceRequest &r : Requests()) {
        if (r.device == device)
            out.push_back(r);
    }
    return out;
}

int DeviceModel::Request(const std::string &device, uint32_t code, const std::string &in,
                         std::string *pOut)
{
    uint64_t nodeId = 0;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (size_t i = 0; i < nodes_.size(); i++) {
            if (nodes_[i].device == device)
                nodeId = i + 2;
        }
    }
    if (nodeId == 0)
        return -ENODEV;
    return Answer(nodeId, code, in, pOut);
}

std::string DeviceModel::DeviceOf(int fd)
{
    char target[PATH_MAX];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof(target) - 1);
    if (n <= 0)
        return "";
    target[n] = '\0';
    std::lock_guard<std::mutex> lock(mu_);
    for (const Node &node : nodes_) {
        if (mount_ + "/" + node.name == target)
            return node.device;
    }
    return "";
}

DeviceModel::Node *DeviceModel::FindLocked(const std::string &device)
{
    for (Node &n : nodes_) {
        if (n.device == device)
            return &n;
    }
    return nullptr;
}

// Records the request, then lets the node's answer fill the reply without
// holding the lock (an answer may take its time, like a device).
int DeviceModel::Answer(uint64_t nodeId, uint32_t code, const std::string &in, std::string *pOut)
{
    DeviceAnswer answer;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (nodeId < 2 || nodeId - 2 >= nodes_.size())
            return -ENOTTY;
        const Node &n = nodes_[nodeId - 2];
        requests_.push_back(DeviceRequest{n.device, code, in});
        answer = n.answer;
    }
    if (!answer)
        return -ENOTTY;
    return answer(code, in, pOut);
}

void DeviceModel::Serve()
{
    std::vector<char> buf(kBufSize);
    while (WaitReadable(fuse_, stop_)) {
        ssize_t n = read(fuse_, buf.data(), buf.size());
        if (n < 0) {
            // ENOENT: the request was interrupted before we read it.
            if (errno == EINTR || errno == EAGAIN || errno == ENOENT)
                continue;
            return;
        }
        if ((size_t)n >= sizeof(fuse_in_header))
            Dispatch(buf.data(), (size_t)n);
    }
}

void DeviceModel::Reply(uint64_t unique, int error, const void *payload, size_t cbPayload)
{
    fuse_out_header out;
    out.len = (uint32_t)(sizeof(out) + (error == 0 ? cbPayload : 0));
    out.error = error;
    out.unique = unique;
    iovec iov[2] = {{&out, sizeof(out)}, {const_cast<void *>(payload), cbPayload}};
    // A write fails only when the caller gave up on the request; nothing to do.
    (void)!writev(fuse_, iov, error == 0 && cbPayload > 0 ? 2 : 1);
}

void DeviceModel::Dispatch(const char *msg, size_t len)
{
    fuse_in_header in;
    memcpy(&in, msg, sizeof(in));
    const char *arg = msg + sizeof(in);
    size_t cbArg = len - sizeof(in);

    switch (in.opcode) {
    case FUSE_INIT: {
        fuse_init_in init;
        memset(&init, 0, sizeof(init));
        memcpy(&init, arg, std::min(cbArg, sizeof(init)));
        fuse_init_out out;
        memset(&out, 0, sizeof(out));
        out.major = FUSE_KERNEL_VERSION;
        out.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
        out.max_readahead = init.max_readahead;
        out.max_background = 16;
        out.congestion_threshold = 12;
        out.max_write = kMaxWrite;
        out.time_gran = 1;
        Reply(in.unique, 0, &out, sizeof(out));
        return;
    }
    case FUSE_LOOKUP: {
        std::string name(arg, strnlen(arg, cbArg));
        fuse_entry_out out;
        memset(&out, 0, sizeof(out));
        {
            std::lock_guard<std::mutex> lock(mu_);
            for (size_t i = 0; in.nodeid == FUSE_ROOT_ID && i < nodes_.size(); i++) {
                if (nodes_[i].name == name) {
                    out.nodeid = i + 2;
                    FillAttr(&out.attr, out.nodeid, false, nodes_[i].data.size());
                }
            }
        }
        if (out.nodeid == 0)
            Reply(in.unique, -ENOENT, nullptr, 0);
        else
            Reply(in.unique, 0, &out, sizeof(out));
        return;
    }
    case FUSE_GETATTR:
    case FUSE_SETATTR: {
        // Size changes are ignored: a device keeps its size.
        fuse_attr_out out;
        memset(&out, 0, sizeof(out));
        if (in.nodeid == FUSE_ROOT_ID) {
            FillAttr(&out.attr, in.nodeid, true, 0);
        } else {
            std::lock_guard<std::mutex> lock(mu_);
            if (in.nodeid - 2 >= nodes_.size()) {
                Reply(in.unique, -ENOENT, nullptr, 0);
                return;
            }
            FillAttr(&out.attr, in.nodeid, false, nodes_[in.nodeid - 2].data.size());
        }
        Reply(in.unique, 0, &out, sizeof(out));
        return;
    }
    case FUSE_OPEN: {
        fuse_open_out out;
        memset(&out, 0, sizeof(out));
        out.open_flags = FOPEN_DIRECT_IO;  // every read and write reaches the model
        Reply(in.unique, 0, &out, sizeof(out));
        return;
    }
    case FUSE_READ: {
        fuse_read_in rd;
        memcpy(&rd, arg, sizeof(rd));
        std::string chunk;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (in.nodeid - 2 < nodes_.size() && rd.offset < nodes_[in.nodeid - 2].data.size())
                chunk = nodes_[in.nodeid - 2].data.substr(rd.offset, rd.size);
        }
        Reply(in.unique, 0, chunk.data(), chunk.size());
        return;
    }
    case FUSE_WRITE: {
        fuse_write_in wr;
        memcpy(&wr, arg, sizeof(wr));
        const char *data = arg + sizeof(wr);
        fuse_write_out out;
        memset(&out, 0, sizeof(out));
        int error = 0;
        {
            std::lock_guard<std::mutex> lock(mu_);
            std::string empty;
            std::string &bytes = in.nodeid - 2 < nodes_.size() ? nodes_[in.nodeid - 2].data : empty;
            if (wr.offset >= bytes.size()) {
                error = -ENOSPC;
            } else {
                out.size = (uint32_t)std::min<uint64_t>(wr.size, bytes.size() - wr.offset);
                bytes.replace(wr.offset, out.size, data, out.size);
                if (in.nodeid - 2 < nodes_.size())
                    nodes_[in.nodeid - 2].written.append(data, out.size);
            }
        }
        Reply(in.unique, error, &out, sizeof(out));
        return;
    }
    case FUSE_IOCTL: {
        fuse_ioctl_in io;
        memcpy(&io, arg, sizeof(io));
        std::string inBytes(arg + sizeof(io), std::min<size_t>(io.in_size, cbArg - sizeof(io)));
        std::string outBytes = inBytes;
        outBytes.resize(io.out_size, '\0');
        int r = Answer(in.nodeid, io.cmd, inBytes, &outBytes);
        if (r < 0) {
            Reply(in.unique, r, nullptr, 0);
            return;
        }
        outBytes.resize(io.out_size, '\0');
        std::string reply(sizeof(fuse_ioctl_out), '\0');
        fuse_ioctl_out out;
        memset(&out, 0, sizeof(out));
        out.result = r;
        memcpy(&reply[0], &out, sizeof(out));
        reply += outBytes;
        Reply(in.unique, 0, reply.data(), reply.size());
        return;
    }
    case FUSE_STATFS: {
        fuse_statfs_out out;
        memset(&out, 0, sizeof(out));
        out.st.blocks = kBlocks;
        out.st.bfree = kBlocksFree;
        out.st.bavail = kBlocksAvail;
        out.st.files = kFiles;
        out.st.ffree = kFilesFree;
        out.st.bsize = out.st.frsize = kBlockSize;
        out.st.namelen = 255;
        Reply(in.unique, 0, &out, sizeof(out));
        return;
    }
    case FUSE_RELEASE:
    case FUSE_FLUSH:
    case FUSE_FSYNC:
    case FUSE_DESTROY:
        Reply(in.unique, 0, nullptr, 0);
        return;
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
    case FUSE_INTERRUPT:
        return;  // these take no reply
    default:
        Reply(in.unique, -ENOSYS, nullptr, 0);
        return;
    }
}

} // namespace qirotest
