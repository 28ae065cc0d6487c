// Frees the machine-wide JACK server table's entries of servers that died
// without leaving it (killed, crashed). JACK frees such an entry only when a
// server of the same name starts again, and after eight of them no server
// starts at all ("Too many servers already active"): the live tests and the
// live bench run this before starting a server of their own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

// The table's layout in the server's shared registry (jackd 1.9): a header,
// then eight entries of a process id and a 257-byte name, naturally aligned.
// Anything else is left alone. The registry's own lock is taken around the
// change, as a starting server takes it.
inline int ReclaimDeadJackServers(const char* who)
{
    constexpr uint32_t kMagic = 0x4a41434b;
    constexpr size_t kServers = 8, kFirst = 24, kEntry = 264, kHeader = kFirst + kServers * kEntry;
    const int fd = shm_open("/jack-shm-registry", O_RDWR, 0);
    if (fd < 0) return 0;  // no server ever ran: nothing to free
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kHeader)) {
        close(fd);
        return 0;
    }
    void* map = mmap(nullptr, kHeader, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return 0;
    auto* bytes = static_cast<unsigned char*>(map);
    uint32_t magic = 0, headerLength = 0;
    std::memcpy(&magic, bytes, 4);
    std::memcpy(&headerLength, bytes + 16, 4);
    int freed = 0;
    if (magic == kMagic && headerLength == kHeader) {
        const int lock = semget(0x282929, 0, 0);
        sembuf take{0, -1, SEM_UNDO}, give{0, 1, SEM_UNDO};
        const bool locked = lock >= 0 && semop(lock, &take, 1) == 0;
        for (size_t i = 0; i < kServers; ++i) {
            unsigned char* entry = bytes + kFirst + i * kEntry;
            int32_t pid = 0;
            std::memcpy(&pid, entry, 4);
            if (pid <= 0 || kill(pid, 0) == 0 || errno != ESRCH) continue;
            std::fprintf(stderr, "%s: freed the entry of a dead server (%.*s)\n", who, 257, entry + 4);
            std::memset(entry, 0, kEntry);
            ++freed;
        }
        if (locked) semop(lock, &give, 1);
    }
    munmap(map, kHeader);
    return freed;
}
