// Writes the numbers of the descriptors open in this process to standard
// error on one line ("0 1 2"), without opening any itself: what a child
// started by battsim was handed.
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>

int main()
{
    rlimit files {};
    long last = 1 << 16;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY && files.rlim_cur < (1u << 16))
        last = static_cast<long>(files.rlim_cur);
    std::string open;
    for (int fd = 0; fd < last; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            open += (open.empty() ? "" : " ") + std::to_string(fd);
    }
    std::fprintf(stderr, "%s\n", open.c_str());
    return 0;
}
