// copy_stdin OUT: copies standard input to the file OUT until end of file.
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 100;
    int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        return 101;
    char buf[4096];
    ssize_t n;
    while ((n = read(0, buf, sizeof(buf))) > 0) {
        if (write(out, buf, (size_t)n) != n)
            return 102;
    }
    return close(out) == 0 && n == 0 ? 0 : 103;
}
