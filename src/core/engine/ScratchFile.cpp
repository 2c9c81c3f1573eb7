/*
 * Makes a scratch file that only the returned descriptor can reach. It first asks for an unnamed
 * file with O_TMPFILE. If that fails, it creates a random hidden name exclusively and unlinks it
 * at once.
 */
#include "ScratchFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace battsim {

int MakeScratchFile(int dirFd, const std::string& folder, std::string* error)
{
    int fd = ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static thread_local std::minstd_rand pick(std::random_device{}());
    // Up to 100 random six-character names are tried. Only a clash (EEXIST) tries again; any other
    // error ends the loop, and errno then supplies the message.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".battsim-scratch-";
        for (int i = 0; i < 6; ++i)
            name += kLetters[pick() % (sizeof kLetters - 1)];
        fd = ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::unlinkat(dirFd, name.c_str(), 0);
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    *error = "a scratch file could not be made in " + folder + ": " + std::strerror(errno);
    return -1;
}

} // namespace battsim
