// Stand-in of the appliance's "/usr/bin/cksum" for the sandbox.
//
//   cksum [-o 3] [file...]
//
// Prints "CRC SIZE NAME" per file ("CRC SIZE" for standard input), with the
// POSIX cksum CRC. The appliance's tool selects that algorithm with "-o 3";
// the machine's cksum lacks the option, so the sandbox gets this program at
// that path (qirotest::InstallCksum). Exit status 1 when a file cannot be
// read or the options are wrong.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

uint32_t gTable[256];

void TableInit()
{
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i << 24;
        for (int bit = 0; bit < 8; bit++)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        gTable[i] = c;
    }
}

uint32_t CrcByte(uint32_t crc, unsigned char b)
{
    return (crc << 8) ^ gTable[((crc >> 24) ^ b) & 0xFF];
}

// The CRC of the contents, then of the length (low byte first, no more bytes
// than it needs), complemented.
bool Cksum(int fd, uint32_t *pCrc, uint64_t *pSize)
{
    uint32_t crc = 0;
    uint64_t size = 0;
    unsigned char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        for (ssize_t i = 0; i < n; i++)
            crc = CrcByte(crc, buf[i]);
        size += (uint64_t)n;
    }
    for (uint64_t len = size; len != 0; len >>= 8)
        crc = CrcByte(crc, (unsigned char)(len & 0xFF));
    *pCrc = ~crc;
    *pSize = size;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    int first = 1;
    while (first < argc && argv[first][0] == '-' && argv[first][1] != '\0') {
        if (strcmp(argv[first], "--") == 0) {
            first++;
            break;
        }
        if (strcmp(argv[first], "-o") == 0 && first + 1 < argc && strcmp(argv[first + 1], "3") == 0)
            first += 2;
        else if (strcmp(argv[first], "-o3") == 0)
            first++;
        else {
            fprintf(stderr, "usage: cksum [-o 3] [file ...]\n");
            return 1;
        }
    }
    TableInit();
    uint32_t crc;
    uint64_t size;
    if (first == argc) {
        if (!Cksum(0, &crc, &size)) {
            fprintf(stderr, "cksum: stdin: %s\n", strerror(errno));
            return 1;
        }
        printf("%u %llu\n", crc, (unsigned long long)size);
        return 0;
    }
    int status = 0;
    for (int i = first; i < argc; i++) {
        int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
        if (fd < 0 || !Cksum(fd, &crc, &size)) {
            fprintf(stderr, "cksum: %s: %s\n", argv[i], strerror(errno));
            status = 1;
        } else {
            printf("%u %llu %s\n", crc, (unsigned long long)size, argv[i]);
        }
        if (fd >= 0)
            close(fd);
    }
    return status;
}
