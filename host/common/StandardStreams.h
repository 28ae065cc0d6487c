#pragma once
// A host started with standard input, output or error closed (`<&-`) would
// hand those numbers to the next files it opens: the JACK client's sockets
// and its metadata database, the output files. The typed-line reader would
// then read the server's socket and the console would write into them.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vornhosts {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (reading:
// no input; writing: nothing shown). Call first in main.
inline void KeepStandardStreamsOpen()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {  // a lower one was free after all
            dup2(opened, fd);
            close(opened);
        }
    }
}

}  // namespace vornhosts
