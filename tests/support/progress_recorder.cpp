#include "progress_recorder.h"

#include <regex.h>

namespace qirotest {

static const char kProgressPath[] = "/tmp/update.progress";

// Room for the longest progress line; every line is written at the start.
static const size_t kProgressFileSize = 64;

ProgressRecorder::ProgressRecorder()
{
    ok_ = model_.Ok() && model_.AddFile(kProgressPath, kProgressFileSize);
}

std::vector<std::string> ProgressRecorder::Values()
{
    const std::string written = model_.Written(kProgressPath);

    // Each write is "%c:%d:" and six blanks, without a line feed.
    std::vector<std::string> values;
    regex_t re;
    if (regcomp(&re, "^([A-Z]):(-?[0-9]+):      ", REG_EXTENDED) != 0)
        return values;
    size_t off = 0;
    while (off < written.size()) {
        regmatch_t m[3];
        std::string rest = written.substr(off);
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
