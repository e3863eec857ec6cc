// write_streams: writes "out\n" to standard output, then "err\n" to
// standard error, unbuffered and in that order.
#include <unistd.h>

int main()
{
    bool ok = write(1, "out\n", 4) == 4;
    ok = write(2, "err\n", 4) == 4 && ok;
    return ok ? 0 : 1;
}
