/* The input/output floor of one run, for the whole-run benchmark: reads the
   two answer lines from standard input, reads both named files completely in
   64 KiB reads, and writes ARatio.csv of the given size in 8192-byte blocks.
   Nothing else: a plain C program, so its start-up is the least any program
   has.   io_floor <bytes to write> */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int slurp(const char *path) {
    static char buffer[65536];
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        perror(path);
        return 1;
    }
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
    close(fd);
    return 0;
}

int main(int argc, char **argv) {
    long size = argc > 1 ? atol(argv[1]) : 0;
    char first[256], second[256];
    if (!fgets(first, sizeof first, stdin) || !fgets(second, sizeof second, stdin)) return 1;
    first[strcspn(first, "\r\n")] = 0;
    second[strcspn(second, "\r\n")] = 0;
    if (slurp(first) != 0 || slurp(second) != 0) return 1;

    char block[8192];
    memset(block, ' ', sizeof block);
    int fd = open("ARatio.csv", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return 1;
    for (long done = 0; done < size; done += (long)sizeof block) {
        size_t n = size - done < (long)sizeof block ? (size_t)(size - done) : sizeof block;
        if (write(fd, block, n) < 0) return 1;
    }
    close(fd);
    return 0;
}
