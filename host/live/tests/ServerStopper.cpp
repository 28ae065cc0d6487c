// Preloaded into a live host by the tests: stops the JACK server (SIGSTOP to
// $VORN_STOP_SERVER_PID) as the host asks for its first port, so that the
// server hangs at that very step.
#include <dlfcn.h>
#include <jack/jack.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<bool> stopped{false};
}

extern "C" jack_port_t* jack_port_register(jack_client_t* client, const char* name, const char* type, unsigned long flags,
                                          unsigned long bufferSize)
{
    using Real = jack_port_t* (*)(jack_client_t*, const char*, const char*, unsigned long, unsigned long);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "jack_port_register"));
    const char* pid = std::getenv("VORN_STOP_SERVER_PID");
    if (pid && !stopped.exchange(true)) kill(static_cast<pid_t>(std::atol(pid)), SIGSTOP);
    return real(client, name, type, flags, bufferSize);
}
