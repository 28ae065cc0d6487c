#pragma once
// Host-private records behind the API's opaque pointers.
#include "maxapi/MaxApi.h"
#include "maxapi/MaxHost.h"

#include <atomic>
#include <cstdarg>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace maxhost {

constexpr long kObjectMagic = 0x4d617848;  // set while an object is alive

struct Connection {
    t_object* to;
    long inlet;
};

struct OutletRec {
    t_object* owner;
    long index;
    bool signal;
    std::vector<Connection> connections;
    std::vector<OutletTap> taps;
};

struct ProxyRec {
    long id;
    long* stuffloc;
};

struct AttrRec;

// The clients of a registered object as object_notify reads them: published
// whole and never changed, so the notifying thread takes no lock.
struct NotifyList {
    t_symbol* name;  // registered name, null when unnamed
    std::vector<void*> clients;
};

}  // namespace maxhost

struct t_hostdata {
    std::vector<maxhost::OutletRec*> outlets;
    std::vector<maxhost::OutletRec*> incoming;  // outlets with a cord into this object
    std::vector<maxhost::ProxyRec> proxies;
    std::vector<std::pair<t_symbol*, t_object*>> obex;
    std::vector<maxhost::AttrRec*> instanceAttrs;
    t_object* box = nullptr;
    bool isSignal = false;
    std::atomic<long> notifications{0};  // object_notify calls on this object
    std::atomic<const maxhost::NotifyList*> notifyList{nullptr};  // registry-owned
};

struct t_classhost {
    std::vector<maxhost::AttrRec*> attrs;                       // declaration order
    std::vector<std::pair<t_symbol*, maxhost::AttrRec*>> aliases;
    std::vector<t_messlist> messages;                           // backs c_messlist
    std::vector<short> gimmeFlags;
    t_symbol* nameSpace = nullptr;
    bool internal = false;  // freed with delete, not by the class free routine
    bool dspinit = false;
};

namespace maxhost {

struct AttrRec {
    t_object ob;
    t_symbol* name;
    t_symbol* type;
    long flags;
    method get;
    method set;
    bool hasStorage;
    long offset;
    long offsetcount;
    long size;  // declared maximum (1 for a single value)
    bool isArray;
    bool clip;
    double min, max;
    long usemin, usemax;
    std::vector<std::pair<t_symbol*, std::vector<t_atom>>> props;
};

// Free routines of internal records, by class.
std::map<t_class*, void (*)(t_object*)>& InternalFreeHooks();
// "@name values" pairs of an argument list, in order.
std::vector<std::pair<t_symbol*, std::vector<t_atom>>> AttributePairs(long ac, const t_atom* av);

// Internal host classes.
t_class* AttrClass();
t_class* InternalClass(const char* name);  // "box", "clock", "binbuf", "dictionary", "proxy"

bool IsAttr(const void* x);
bool IsAlive(const void* x);

// A host-internal record (attribute, clock, binbuf, dictionary, buffer) is a
// live object of its class with no per-object host data.
inline void MarkInternalAlive(t_object& ob, t_class* c)
{
    ob.o_class = c;
    ob.o_host = nullptr;
    ob.o_magic = kObjectMagic;
}
t_hostdata* HostData(void* x);

// Message delivery into an inlet (cords, SendMessage, proxies).
t_max_err Dispatch(t_object* x, long inlet, t_symbol* s, long ac, const t_atom* av);

// Attribute core, with the user-or-code distinction for opaque flags.
AttrRec* FindAttr(void* x, t_symbol* name);
t_max_err AttrGet(void* x, AttrRec* a, long* argc, t_atom** argv);
t_max_err AttrSet(void* x, AttrRec* a, long argc, const t_atom* argv, bool fromUser);

// Console entry from any thread.
void Post(t_object* x, Level level, const char* fmt, va_list args);
void PostText(t_object* x, Level level, const std::string& text);

// Registry clean-up when an object goes away.
void RegistryForget(void* x);
// Deferred work for a freed object is dropped.
void DeferForget(void* x);
// Clocks of a freed owner are unset.
void ClocksForget(void* owner);
// Takes an object out of every engine's built chain and, when it is being
// freed, drops its signal cords too.
void EnginesForget(void* x, bool withCords);

// Current sample rate and vector size.
double CurrentSampleRate();
long CurrentVectorSize();
void SetDspState(long state);

// Thread roles for systhread_* queries.
void MarkSchedulerThread();
void MarkAudioThread();

// Console lines of a live audio thread: QueueAudioPost formats into a fixed
// slot (no allocation, no lock); FlushAudioPosts (main thread) posts them.
void SetQueueAudioPosts(bool queue);
bool QueueAudioPost(t_object* x, Level level, const char* fmt, va_list args);
void FlushAudioPosts();
bool IsAudioThread();

// dsp_add collects into this program while an Engine builds its chain.
void SetDspProgram(std::vector<t_int>* program);

}  // namespace maxhost
