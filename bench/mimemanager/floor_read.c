/* The floor for the listings: open, read and close every desktop file of one
 * folder, one thread, nothing kept. Usage: bench-floor-read DIR */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    DIR* dir = opendir(argv[1]);
    if (!dir) {
        perror(argv[1]);
        return 1;
    }
    static char buf[65536];
    unsigned long files = 0, bytes = 0;
    struct dirent* e;
    while ((e = readdir(dir))) {
        size_t n = strlen(e->d_name);
        if (n < 8 || strcmp(e->d_name + n - 8, ".desktop") != 0) continue;
        int fd = openat(dirfd(dir), e->d_name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t got;
        while ((got = read(fd, buf, sizeof buf)) > 0) bytes += (unsigned long)got;
        close(fd);
        ++files;
    }
    closedir(dir);
    printf("%lu files, %lu bytes\n", files, bytes);
    return 0;
}
