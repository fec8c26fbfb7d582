// The least a door could do: send the bytes of a file on descriptor 3 and
// wait for the caller to hang up. The start-up benchmark's reference.
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    static char buf[1 << 16];
    int f = open(argv[1], O_RDONLY);
    if (f < 0) return 1;
    ssize_t n = read(f, buf, sizeof buf);
    close(f);
    if (n > 0 && write(3, buf, static_cast<size_t>(n)) != n) return 1;
    while (read(3, buf, sizeof buf) > 0) {
    }
    return 0;
}
