#include "progress_recorder.h"

#include <errno.h>
#include <fcntl.h>
#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qirotest {

static const char kProgressPath[] = "/tmp/update.progress";

ProgressRecorder::ProgressRecorder()
{
    unlink(kProgressPath);
    if (mkfifo(kProgressPath, 0666) != 0)
        return;
    fd_ = open(kProgressPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

ProgressRecorder::~ProgressRecorder()
{
    if (fd_ >= 0)
        close(fd_);
}

std::vector<std::string> ProgressRecorder::Values()
{
    char buf[4096];
    ssize_t n;
    while (fd_ >= 0 && ((n = read(fd_, buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR))) {
        if (n > 0)
            written_.append(buf, (size_t)n);
    }

    // Each write is "%c:%d:" and six blanks, without a line feed.
    std::vector<std::string> values;
    regex_t re;
    if (regcomp(&re, "^([A-Z]):(-?[0-9]+):      ", REG_EXTENDED) != 0)
        return values;
    size_t off = 0;
    while (off < written_.size()) {
        regmatch_t m[3];
        std::string rest = written_.substr(off);
        if (regexec(&re, rest.c_str(), 3, m, 0) != 0) {
            values.push_back(rest);
            break;
        }
        values.push_back(rest.substr(0, 1) + ":" + rest.substr(m[2].rm_so, m[2].rm_eo - m[2].rm_so));
        off += (size_t)m[0].rm_eo;
    }
    regfree(&re);
    return values;
}

} // namespace qirotest
