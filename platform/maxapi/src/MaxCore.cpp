// Symbols, atoms, memory, console, classes, objects, message dispatch,
// inlets and outlets, obex and the registry.
#include "HostInternal.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>

using namespace maxhost;

// ---------------------------------------------------------------- symbols ---
namespace {

// Holds one t_symbol per distinct string, so equal names give the same pointer. The rest of the
// code relies on that and compares names with ==, as in FindMessage or class_findbyname. The mutex
// guards the map.
struct SymbolTable {
    std::mutex mutex;
    std::unordered_map<std::string, std::unique_ptr<t_symbol>> map;
};

SymbolTable& Symbols()
{
    static SymbolTable* table = new SymbolTable;  // lives as long as the process
    return *table;
}

t_common_symbols_table theCommonSymbols;
std::once_flag commonOnce;

// Runs at most once, under commonOnce. gensym does not use this table, so filling it cannot call
// back into the same call_once.
void FillCommonSymbols()
{
    t_common_symbols_table& t = theCommonSymbols;
    t.s_nothing = gensym("");
    t.s_bang = gensym("bang");
    t.s_int = gensym("int");
    t.s_float = gensym("float");
    t.s_list = gensym("list");
    t.s_anything = gensym("anything");
    t.s_signal = gensym("signal");
    t.s_symbol = gensym("symbol");
    t.s_long = gensym("long");
    t.s_float32 = gensym("float32");
    t.s_float64 = gensym("float64");
    t.s_atom = gensym("atom");
    t.s_atom_long = gensym("atom_long");
    t.s_char = gensym("char");
    t.s_object = gensym("object");
    t.s_dumpout = gensym("dumpout");
    t.s_box = gensym("box");
    t.s_nobox = gensym("nobox");
    t.s_attr_modified = gensym("attr_modified");
    t.s_free = gensym("free");
    t.s_dirty = gensym("dirty");
    t.s_setmethod = gensym("setmethod");
    t.s_getmethod = gensym("getmethod");
    t.s_dsp = gensym("dsp");
    t.s_notify = gensym("notify");
    t.s_preset = gensym("_preset");
    t.s_buffer = gensym("buffer~");
    t.s_sizeinsamps = gensym("sizeinsamps");
}

}  // namespace

// Stays null until common_symbols_init has run. Code in here goes through common_symbols_gettable
// instead, which fills the table on demand and so does not depend on that call.
t_common_symbols_table* _common_symbols = nullptr;

// Looks the text up and makes a symbol on a miss, all under one lock, so two threads asking for a
// new name at once get the same pointer. The name is the map's own copy of the text, so the
// caller's buffer may go away afterwards. Symbols are not removed, which lets callers keep the
// pointer.
extern "C" t_symbol* gensym(const char* text)
{
    if (!text) {
        // A null text gives the same symbol as the empty string, so the result can be used without
        // a null check.
        text = "";
    }
    SymbolTable& table = Symbols();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.map.find(text);
    if (found != table.map.end()) {
        return found->second.get();
    }
    auto symbol = std::make_unique<t_symbol>();
    auto inserted = table.map.emplace(text, std::move(symbol));
    t_symbol* s = inserted.first->second.get();
    s->s_name = inserted.first->first.c_str();  // node keys do not move
    s->s_thing = nullptr;
    return s;
}

extern "C" void common_symbols_init(void)
{
    std::call_once(commonOnce, FillCommonSymbols);
    _common_symbols = &theCommonSymbols;
}

extern "C" t_common_symbols_table* common_symbols_gettable(void)
{
    std::call_once(commonOnce, FillCommonSymbols);
    return &theCommonSymbols;
}

// Reads the table as an array of symbol pointers: index 0 is its first field, 1 the next. This
// holds as long as t_common_symbols_table has nothing but t_symbol* fields. An index outside the
// table gives null.
extern "C" t_symbol* common_symbols_getentry(long index)
{
    common_symbols_gettable();
    // Tested before the range check, because this index is a special value mapped by hand and not
    // a position in the table.
    if (index == COMMON_SYMBOLS_BOX_NOTIFICATION_INDEX) {
        return theCommonSymbols.s_attr_modified;
    }
    const long count = sizeof(t_common_symbols_table) / sizeof(t_symbol*);
    if (index < 0 || index >= count) {
        return nullptr;
    }
    return reinterpret_cast<t_symbol**>(&theCommonSymbols)[index];
}

// ------------------------------------------------------------------ atoms ---
extern "C" t_max_err atom_setlong(t_atom* a, t_atom_long value)
{
    if (!a) return MAX_ERR_INVALID_PTR;
    a->a_type = A_LONG;
    a->a_w.w_long = value;
    return MAX_ERR_NONE;
}

extern "C" t_max_err atom_setfloat(t_atom* a, double value)
{
    if (!a) return MAX_ERR_INVALID_PTR;
    a->a_type = A_FLOAT;
    a->a_w.w_float = value;
    return MAX_ERR_NONE;
}

extern "C" t_max_err atom_setsym(t_atom* a, t_symbol* s)
{
    if (!a) return MAX_ERR_INVALID_PTR;
    a->a_type = A_SYM;
    // A null symbol is stored as the empty one, so code that reads s_name from an A_SYM atom set
    // here has something to read.
    a->a_w.w_sym = s ? s : gensym("");
    return MAX_ERR_NONE;
}

// Stores the bare pointer: the atom neither owns the object nor keeps it alive.
extern "C" t_max_err atom_setobj(t_atom* a, void* o)
{
    if (!a) return MAX_ERR_INVALID_PTR;
    a->a_type = A_OBJ;
    a->a_w.w_obj = static_cast<t_object*>(o);
    return MAX_ERR_NONE;
}

extern "C" t_atom_long atom_getlong(const t_atom* a)
{
    if (!a) return 0;
    if (a->a_type == A_LONG) return a->a_w.w_long;
    if (a->a_type == A_FLOAT) {
        // Truncated as a cast would, but a number beyond the range (a cast's
        // undefined case) saturates well inside it, so that a caller's index
        // minus one cannot overflow; not a number reads 0.
        constexpr double bound = 4611686018427387904.0;  // 2^62
        const double v = a->a_w.w_float;
        // A NaN differs from itself. It has to be caught before the clamp, which would hand it
        // through unchanged to the cast.
        if (!(v == v)) return 0;
        return static_cast<t_atom_long>(std::clamp(v, -bound, bound));
    }
    return 0;
}

extern "C" t_atom_float atom_getfloat(const t_atom* a)
{
    if (!a) return 0;
    if (a->a_type == A_FLOAT) return a->a_w.w_float;
    if (a->a_type == A_LONG) return static_cast<t_atom_float>(a->a_w.w_long);
    return 0;
}

// Gives the empty symbol for a null atom, another type or a null symbol, so the result can be
// dereferenced directly. A caller that must tell these cases apart has to look at atom_gettype.
extern "C" t_symbol* atom_getsym(const t_atom* a)
{
    if (a && a->a_type == A_SYM && a->a_w.w_sym) return a->a_w.w_sym;
    return gensym("");
}

extern "C" void* atom_getobj(const t_atom* a)
{
    if (a && a->a_type == A_OBJ) return a->a_w.w_obj;
    return nullptr;
}

extern "C" long atom_gettype(const t_atom* a)
{
    return a ? static_cast<long>(a->a_type) : static_cast<long>(A_NOTHING);
}

extern "C" t_max_err atom_alloc(long* ac, t_atom** av, char* alloc)
{
    return atom_alloc_array(1, ac, av, alloc);
}

// Works in two modes. With *ac = 4 and a buffer in *av, a minsize of 2 keeps the buffer, sets *ac
// to 2 and leaves *alloc at 0. With *ac = 0 or a null *av it allocates cleared atoms and sets
// *alloc to 1, which tells the caller to release them with sysmem_freeptr. A minsize of 0 still
// allocates room for one atom but reports *ac = 0.
extern "C" t_max_err atom_alloc_array(long minsize, long* ac, t_atom** av, char* alloc)
{
    if (!ac || !av || minsize < 0) return MAX_ERR_INVALID_PTR;
    if (alloc) *alloc = 0;
    if (*ac > 0 && *av) {
        // The caller's memory: usable when big enough.
        if (*ac < minsize) return MAX_ERR_GENERIC;
        *ac = minsize;
        return MAX_ERR_NONE;
    }
    *av = static_cast<t_atom*>(sysmem_newptrclear(std::max<long>(minsize, 1) * sizeof(t_atom)));
    if (!*av) return MAX_ERR_OUT_OF_MEM;
    *ac = minsize;
    if (alloc) *alloc = 1;
    return MAX_ERR_NONE;
}

// ----------------------------------------------------------------- memory ---
extern "C" void* sysmem_newptr(long size)
{
    return std::malloc(size > 0 ? size : 1);
}

extern "C" void* sysmem_newptrclear(long size)
{
    return std::calloc(1, size > 0 ? size : 1);
}

// A null ptr acts as a fresh allocation. On failure the result is null and the old block is still
// valid and still the caller's, so the old pointer must not be overwritten before the result is
// checked. Sizes below 1 become 1, which keeps realloc from treating zero as a release.
extern "C" void* sysmem_resizeptr(void* ptr, long newsize)
{
    return std::realloc(ptr, newsize > 0 ? newsize : 1);
}

extern "C" void sysmem_freeptr(void* ptr)
{
    std::free(ptr);
}

extern "C" void sysmem_copyptr(const void* src, void* dst, long bytes)
{
    // memmove, so source and destination may overlap. Null pointers and sizes of zero or less copy
    // nothing.
    if (src && dst && bytes > 0) std::memmove(dst, src, bytes);
}

// size is the whole room in dst, terminator included: "abcdef" with size 5 leaves "abcd". strncpy
// also fills the unused rest of dst with zeros, so dst really must have size bytes, even for a
// short text.
extern "C" char* strncpy_zero(char* dst, const char* src, long size)
{
    if (!dst || size <= 0) return dst;
    if (!src) src = "";
    std::strncpy(dst, src, size - 1);
    dst[size - 1] = '\0';
    return dst;
}

// ---------------------------------------------------------------- console ---
namespace {

// Entries pile up until ClearConsole. The mutex guards both the entries and the listener.
struct Console {
    std::mutex mutex;
    std::vector<ConsoleEntry> entries;
    std::function<void(const ConsoleEntry&)> listener;
};

Console& TheConsole()
{
    static Console* console = new Console;
    return *console;
}

}  // namespace

namespace {

// One console line in a fixed buffer, so that the audio thread can write it without allocating.
// Longer text is cut to 247 characters plus the terminator.
struct AudioPost {
    t_object* x;
    Level level;
    char text[248];
};

// Single producer (the audio thread), single consumer (the main thread).
struct AudioPostRing {
    static constexpr size_t kSlots = 256;
    AudioPost slots[kSlots];
    // Both counters run on without being reset; a slot is the counter modulo kSlots. With head 300
    // and tail 50, 250 lines wait and the next goes into slot 300 % 256 = 44. Since kSlots is a
    // power of two, the sums stay right even when the unsigned counters wrap. The producer writes
    // head and the consumer writes tail.
    std::atomic<size_t> head{0}, tail{0};
    std::atomic<long> dropped{0};
    std::atomic<bool> enabled{false};
};

AudioPostRing& TheAudioPosts()
{
    static AudioPostRing* ring = new AudioPostRing;
    return *ring;
}

}  // namespace

void maxhost::SetQueueAudioPosts(bool queue) { TheAudioPosts().enabled.store(queue); }

// Returns true when the line has been dealt with, either queued or counted as dropped, and false
// when the caller has to post it itself. On the false path args has not been read, so Post can
// still format from it.
bool maxhost::QueueAudioPost(t_object* x, Level level, const char* fmt, va_list args)
{
    AudioPostRing& r = TheAudioPosts();
    if (!r.enabled.load(std::memory_order_relaxed) || !IsAudioThread()) return false;
    const size_t head = r.head.load(std::memory_order_relaxed);
    // A full ring drops the new line and counts it: the audio thread must not wait for the reader.
    // The acquire load pairs with the release of tail in FlushAudioPosts, so a slot is reused
    // after its old content has been copied out.
    if (head - r.tail.load(std::memory_order_acquire) >= AudioPostRing::kSlots) {
        r.dropped.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    AudioPost& slot = r.slots[head % AudioPostRing::kSlots];
    slot.x = x;
    slot.level = level;
    std::vsnprintf(slot.text, sizeof slot.text, fmt ? fmt : "", args);
    // The release store comes after the slot is filled. The reader loads head with acquire, so
    // once it sees the new value it also sees the whole line.
    r.head.store(head + 1, std::memory_order_release);
    return true;
}

// Moves the queued lines into the console in the order they were posted, then reports the dropped
// ones in a single line. It has to run on the one consumer thread, since tail is advanced without
// a compare-and-swap.
void maxhost::FlushAudioPosts()
{
    AudioPostRing& r = TheAudioPosts();
    for (;;) {
        const size_t tail = r.tail.load(std::memory_order_relaxed);
        if (tail == r.head.load(std::memory_order_acquire)) break;
        const AudioPost& slot = r.slots[tail % AudioPostRing::kSlots];
        t_object* x = slot.x;
        const Level level = slot.level;
        const std::string text = slot.text;
        // Gives the slot back to the audio thread, so the object, level and text have to be copied
        // before this point. Posting comes afterwards, so the slot is free while a listener runs.
        r.tail.store(tail + 1, std::memory_order_release);
        PostText(IsAlive(x) ? x : nullptr, level, text);
    }
    // exchange reads and clears the count in one step: a line dropped at this moment is counted
    // either now or at the next flush, not lost and not reported twice.
    if (const long lost = r.dropped.exchange(0)) {
        PostText(nullptr, Level::warn, std::to_string(lost) + " console lines of the audio thread were lost");
    }
}

void maxhost::PostText(t_object* x, Level level, const std::string& text)
{
    ConsoleEntry entry{x, "", level, text};
    if (x && IsAlive(x) && x->o_class && x->o_class->c_sym) {
        // The class name is copied into the entry at posting time, so FormatConsoleLine can still
        // print it after the object has been freed.
        entry.className = x->o_class->c_sym->s_name;
    }
    std::function<void(const ConsoleEntry&)> listener;
    {
        Console& console = TheConsole();
        std::lock_guard<std::mutex> lock(console.mutex);
        console.entries.push_back(entry);
        listener = console.listener;
    }
    // Called on a copy and after the lock is released: a listener that posts, clears the console
    // or replaces itself would otherwise block on the mutex this thread already holds.
    if (listener) listener(entry);
}

// Formats in two passes, first with no buffer to learn the length and then into a string of that
// size, so text is not cut here as it is in the audio queue. A formatting error or an empty result
// posts an empty line.
void maxhost::Post(t_object* x, Level level, const char* fmt, va_list args)
{
    if (QueueAudioPost(x, level, fmt, args)) return;
    if (!fmt) fmt = "";
    va_list copy;
    // The measuring pass uses up its argument list, so it gets a copy and args stays fresh for the
    // second pass.
    va_copy(copy, args);
    int size = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text;
    if (size > 0) {
        // One extra character gives vsnprintf room for its terminator, which the second resize
        // removes: "hello" measures 5, is written into 6 and ends as 5.
        text.resize(static_cast<size_t>(size) + 1);
        std::vsnprintf(&text[0], text.size(), fmt, args);
        text.resize(static_cast<size_t>(size));
    }
    PostText(x, level, text);
}

// Expects the enclosing function to have a last named parameter called fmt, since va_start refers
// to it by that name.
#define VORN_POST_BODY(obj, level)       \
    va_list args;                        \
    va_start(args, fmt);                 \
    maxhost::Post(obj, level, fmt, args); \
    va_end(args)

extern "C" void object_post(t_object* x, const char* fmt, ...) { VORN_POST_BODY(x, Level::post); }
extern "C" void object_warn(t_object* x, const char* fmt, ...) { VORN_POST_BODY(x, Level::warn); }
extern "C" void object_error(t_object* x, const char* fmt, ...) { VORN_POST_BODY(x, Level::error); }
extern "C" void object_bug(t_object* x, const char* fmt, ...) { VORN_POST_BODY(x, Level::bug); }
extern "C" void post(const char* fmt, ...) { VORN_POST_BODY(nullptr, Level::post); }
extern "C" void error(const char* fmt, ...) { VORN_POST_BODY(nullptr, Level::error); }

std::vector<ConsoleEntry> maxhost::ConsoleEntries()
{
    Console& console = TheConsole();
    std::lock_guard<std::mutex> lock(console.mutex);
    return console.entries;
}

// Matches by address, so null gives the lines posted without an object, and an object gets the
// lines of an earlier one that lived at the same address.
std::vector<ConsoleEntry> maxhost::ConsoleEntriesFor(const void* x)
{
    std::vector<ConsoleEntry> result;
    for (auto& e : ConsoleEntries()) {
        if (e.object == x) result.push_back(e);
    }
    return result;
}

void maxhost::ClearConsole()
{
    Console& console = TheConsole();
    std::lock_guard<std::mutex> lock(console.mutex);
    console.entries.clear();
}

std::string maxhost::FormatConsoleLine(const ConsoleEntry& entry)
{
    if (entry.className.empty()) return entry.text;
    return entry.className + ": " + entry.text;
}

// An empty function switches listening off. A PostText on another thread may already hold a copy
// of the old listener and call it once more after this returns.
void maxhost::SetConsoleListener(std::function<void(const ConsoleEntry&)> listener)
{
    Console& console = TheConsole();
    std::lock_guard<std::mutex> lock(console.mutex);
    console.listener = std::move(listener);
}

// ---------------------------------------------------------------- classes ---
namespace {

struct ClassRegistry {
    std::mutex mutex;
    std::vector<t_class*> registered;  // (namespace, class) pairs via c_host->nameSpace
};

ClassRegistry& Classes()
{
    static ClassRegistry* registry = new ClassRegistry;
    return *registry;
}

// Builds a class whose message table starts with the entry for the class itself. Lookups therefore
// begin at index 1, and that entry cannot be hit by a message of the same name.
t_class* NewClassRecord(const char* name, method mnew, method mfree, long size)
{
    auto* c = new t_class;
    c->c_sym = gensym(name);
    c->c_size = size;
    c->c_flags = 0;
    c->c_new = mnew;
    c->c_freefun = mfree;
    c->c_host = new t_classhost;
    // Entry 0 describes the class itself.
    t_messlist head{};
    head.m_sym = c->c_sym;
    head.m_fun = mnew;
    c->c_host->messages.push_back(head);
    // c_messlist points into the vector's storage, so whatever grows the vector has to set it
    // again, as class_addmethod does.
    c->c_messlist = c->c_host->messages.data();
    c->c_messcount = 1;
    return c;
}

void FreeInternal(t_object* x);

}  // namespace

// Returns the one class of that name, made on first use. It is not put into the class registry, so
// class_findbyname does not find it. The internal flag steers object_free away from the path for
// ordinary objects.
t_class* maxhost::InternalClass(const char* name)
{
    static std::mutex mutex;
    static std::map<std::string, t_class*>* classes = new std::map<std::string, t_class*>;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = classes->find(name);
    if (found != classes->end()) return found->second;
    t_class* c = NewClassRecord(name, nullptr, nullptr, sizeof(t_object));
    c->c_host->internal = true;
    (*classes)[name] = c;
    return c;
}

namespace {

// object_method(attr, gensym("setmethod"), gensym("set"), (method)fn); a null
// fn restores the host's own setter (getter for "getmethod").
void* AttrSetMethod(t_object* attr, t_symbol*, method fn)
{
    // The cast relies on t_object being the first member of AttrRec, so that both share one
    // address.
    reinterpret_cast<AttrRec*>(attr)->set = fn;
    return nullptr;
}

void* AttrGetMethod(t_object* attr, t_symbol*, method fn)
{
    reinterpret_cast<AttrRec*>(attr)->get = fn;
    return nullptr;
}

}  // namespace

// Built once, on first use. Its two methods are A_CANT: CallEntry refuses them as messages, while
// object_getmethod still finds them for direct calls. IsAttr and FreeInternal recognise attributes
// by this class pointer.
t_class* maxhost::AttrClass()
{
    static t_class* c = [] {
        t_class* k = InternalClass("attr_offset");
        class_addmethod(k, reinterpret_cast<method>(AttrSetMethod), "setmethod", A_CANT, 0);
        class_addmethod(k, reinterpret_cast<method>(AttrGetMethod), "getmethod", A_CANT, 0);
        return k;
    }();
    return c;
}

extern "C" t_class* class_new(const char* name, method mnew, method mfree, long size, method,
                              short type, ...)
{
    // The size has to cover at least the t_object header, because object_alloc allocates just this
    // many bytes and then writes that header.
    if (!name || size < static_cast<long>(sizeof(t_object))) return nullptr;
    t_class* c = NewClassRecord(name, mnew, mfree, size);
    // Creation arguments: only A_GIMME and none are offered by this host.
    c->c_host->messages[0].m_type[0] = static_cast<char>(type);
    return c;
}

// Reads argument types up to a closing 0, with room for seven. A_LONG, A_DEFFLOAT, 0 is stored as
// those two types followed by A_NOTHING. A_GIMME, A_CANT and A_GIMMEBACK end the list by
// themselves, so nothing after them is read.
extern "C" t_max_err class_addmethod(t_class* c, method m, const char* name, ...)
{
    if (!c || !m || !name) return MAX_ERR_INVALID_PTR;
    t_messlist entry{};
    entry.m_sym = gensym(name);
    entry.m_fun = m;
    va_list args;
    va_start(args, name);
    int i = 0;
    for (; i < 7; ++i) {
        // Read as int because small integer types are promoted when passed through the ellipsis.
        int type = va_arg(args, int);
        if (type == A_NOTHING) break;
        entry.m_type[i] = static_cast<char>(type);
        if (type == A_GIMME || type == A_CANT || type == A_GIMMEBACK) {
            ++i;
            break;
        }
    }
    va_end(args);
    // i is at most 7 here, so m_type needs at least eight elements for the end mark to fit after
    // seven types.
    entry.m_type[i] = A_NOTHING;
    // A later registration of the same name replaces the handler in place.
    for (auto& existing : c->c_host->messages) {
        // Entry 0 is left out: a method that shares the class's name must be added as a new entry
        // and not overwrite the class's own.
        if (&existing != &c->c_host->messages[0] && existing.m_sym == entry.m_sym) {
            existing = entry;
            return MAX_ERR_NONE;
        }
    }
    c->c_host->messages.push_back(entry);
    // push_back may have moved the table, so the public pointer and count are refreshed together.
    // A t_messlist pointer taken before this call may no longer be valid.
    c->c_messlist = c->c_host->messages.data();
    c->c_messcount = static_cast<long>(c->c_host->messages.size());
    return MAX_ERR_NONE;
}

// A class is identified by namespace and name together, so the same name may exist in two
// namespaces. On a duplicate the new class is left unchanged and unregistered.
extern "C" t_max_err class_register(t_symbol* name_space, t_class* c)
{
    if (!c || !name_space) return MAX_ERR_INVALID_PTR;
    ClassRegistry& registry = Classes();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (t_class* other : registry.registered) {
        if (other->c_sym == c->c_sym && other->c_host->nameSpace == name_space) {
            return MAX_ERR_DUPLICATE;
        }
    }
    c->c_host->nameSpace = name_space;
    c->c_flags |= CLASS_FLAG_REGISTERED;
    registry.registered.push_back(c);
    return MAX_ERR_NONE;
}

extern "C" t_class* class_findbyname(t_symbol* name_space, t_symbol* classname)
{
    ClassRegistry& registry = Classes();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (t_class* c : registry.registered) {
        // A null namespace matches whichever namespace comes first, in order of registration.
        if (c->c_sym == classname && (!name_space || c->c_host->nameSpace == name_space)) return c;
    }
    return nullptr;
}

extern "C" void class_dspinit(t_class* c)
{
    if (c) c->c_host->dspinit = true;
}

// ---------------------------------------------------------------- objects ---
bool maxhost::IsAlive(const void* x)
{
    // Tells a live object by the mark that object_alloc sets and object_free clears. It reads
    // through x, so x has to point to readable memory the size of a t_object header.
    return x && static_cast<const t_object*>(x)->o_magic == kObjectMagic;
}

bool maxhost::IsAttr(const void* x)
{
    return IsAlive(x) && static_cast<const t_object*>(x)->o_class == AttrClass();
}

// Makes the host record on demand for a live object that has none, so null means that x is not
// alive. Since it may allocate, object_notify, which runs on the audio thread, reads o_host
// directly instead.
t_hostdata* maxhost::HostData(void* x)
{
    if (!IsAlive(x)) return nullptr;
    t_object* o = static_cast<t_object*>(x);
    if (!o->o_host) o->o_host = new t_hostdata;
    return o->o_host;
}

// The memory is cleared, so the fields of the object's own struct start at zero. The magic number
// is written last, once class and host record are in place.
extern "C" void* object_alloc(t_class* c)
{
    if (!c) return nullptr;
    auto* x = static_cast<t_object*>(std::calloc(1, static_cast<size_t>(c->c_size)));
    if (!x) return nullptr;
    x->o_class = c;
    x->o_host = new t_hostdata;
    x->o_magic = kObjectMagic;
    return x;
}

namespace {

void FreeHostData(t_object* x)
{
    t_hostdata* h = x->o_host;
    if (!h) return;
    // No cord outlives either end: a later object at this address starts
    // unconnected, and nothing sends into freed memory.
    for (OutletRec* o : h->outlets) {
        // A cord is recorded at both ends, so the target's incoming list has to lose this outlet
        // before it is deleted. For an object wired to itself this also empties the entry from
        // h->incoming, which keeps the next loop from touching a deleted outlet.
        for (const Connection& c : o->connections) {
            if (t_hostdata* to = c.to->o_host) {
                to->incoming.erase(std::remove(to->incoming.begin(), to->incoming.end(), o), to->incoming.end());
            }
        }
        delete o;
    }
    for (OutletRec* o : h->incoming) {
        o->connections.erase(std::remove_if(o->connections.begin(), o->connections.end(),
                                            [x](const Connection& c) { return c.to == x; }),
                             o->connections.end());
    }
    for (AttrRec* a : h->instanceAttrs) {
        // Cleared before the delete, so the record no longer counts as alive to IsAlive or IsAttr.
        a->ob.o_magic = 0;
        delete a;
    }
    delete h;
    x->o_host = nullptr;
}

void FreeInternal(t_object* x)
{
    x->o_magic = 0;
    FreeHostData(x);
    // Attributes are C++ objects and need delete; the others here came from calloc and need free.
    // Mixing the two would corrupt the heap.
    if (x->o_class == AttrClass()) {
        delete reinterpret_cast<AttrRec*>(x);
    } else {
        std::free(x);  // made by object_alloc
    }
}

}  // namespace

// Internal records (attributes, clocks, binbufs, dictionaries, boxes) free
// themselves through these hooks, registered by their files.
namespace maxhost {
// Maps an internal class to the routine that releases its records. object_free calls the hook
// after the registry and host data are gone, and the hook then has to release the memory itself.
std::map<t_class*, void (*)(t_object*)>& InternalFreeHooks()
{
    static auto* hooks = new std::map<t_class*, void (*)(t_object*)>;
    return *hooks;
}
}  // namespace maxhost

// Internal objects go through their hook or FreeInternal; ordinary ones through the class's free
// routine. Both ways leave the registry while the magic number is still set, because Publish and
// HostData do nothing for an object that is not alive.
extern "C" t_max_err object_free(void* p)
{
    if (!p) return MAX_ERR_INVALID_PTR;
    t_object* x = static_cast<t_object*>(p);
    if (!IsAlive(x)) return MAX_ERR_INVALID_PTR;
    t_class* c = x->o_class;
    if (c->c_host->internal) {
        auto& hooks = InternalFreeHooks();
        auto hook = hooks.find(c);
        RegistryForget(x);
        if (hook != hooks.end()) {
            x->o_magic = 0;
            FreeHostData(x);
            hook->second(x);
        } else {
            FreeInternal(x);
        }
        return MAX_ERR_NONE;
    }
    // Out of every signal chain before its free routine releases what the
    // perform routine uses; no cord survives for a later object at this address.
    EnginesForget(x, true);
    // The free routine runs with the object still alive and its outlets still there.
    // RegistryForget comes after it, so an attachment or registration made in the free routine is
    // dropped as well.
    if (c->c_freefun) {
        reinterpret_cast<void (*)(t_object*)>(reinterpret_cast<void (*)()>(c->c_freefun))(x);
    }
    RegistryForget(x);
    ClocksForget(x);
    DeferForget(x);
    x->o_magic = 0;
    FreeHostData(x);
    std::free(x);
    return MAX_ERR_NONE;
}

extern "C" t_symbol* object_classname(void* x)
{
    if (!IsAlive(x)) return gensym("");
    return static_cast<t_object*>(x)->o_class->c_sym;
}

extern "C" t_class* object_class(void* x)
{
    if (!IsAlive(x)) return nullptr;
    return static_cast<t_object*>(x)->o_class;
}

// Searches the class's table and returns the bare function without looking at its argument types,
// so A_CANT methods are found too. The caller has to know the real signature.
extern "C" method object_getmethod(void* x, t_symbol* s)
{
    if (!IsAlive(x) || !s) return nullptr;
    t_class* c = static_cast<t_object*>(x)->o_class;
    for (long i = 1; i < c->c_messcount; ++i) {
        if (c->c_messlist[i].m_sym == s) return c->c_messlist[i].m_fun;
    }
    return nullptr;
}

// --------------------------------------------------------------- dispatch ---
namespace {

// Tells which object is handling a message on this thread and through which inlet it came.
// proxy_getinlet reads it; the dispatch functions save and restore it around a call.
struct CurrentInlet {
    t_object* object;
    long inlet;
};
thread_local CurrentInlet currentInlet{nullptr, 0};
// Counts the Dispatch calls nested on this thread. A loop of cords thus ends with an error at 256
// levels and does not exhaust the stack.
thread_local int dispatchDepth = 0;
constexpr int kMaxDispatchDepth = 256;

// One converted argument. kind picks which of the three values CallTyped passes on; the other two
// are ignored.
struct ArgVal {
    char kind;  // 'l', 'f', 's'
    t_atom_long l;
    double f;
    t_symbol* s;
};

// Turns a runtime list of kinds into a call with the matching C signature. Each step of the
// recursion adds one value to the parameter pack, so kinds 'l','f' end as a call through void*
// (*)(void*, t_atom_long, double). The limit of three keeps the number of generated variants at 1
// + 3 + 9 + 27 = 40. Floats go over as double, so a method with a typed float argument has to
// declare it as double.
template <typename... Done>
void* CallTyped(method m, void* x, const ArgVal* vals, int i, int n, Done... done)
{
    if (i == n) {
        using fn_t = void* (*)(void*, Done...);
        return reinterpret_cast<fn_t>(reinterpret_cast<void (*)()>(m))(x, done...);
    }
    if constexpr (sizeof...(Done) < 3) {
        switch (vals[i].kind) {
        case 'l': return CallTyped(m, x, vals, i + 1, n, done..., vals[i].l);
        case 'f': return CallTyped(m, x, vals, i + 1, n, done..., vals[i].f);
        default: return CallTyped(m, x, vals, i + 1, n, done..., vals[i].s);
        }
    }
    // Reached when n is above 3, which CallEntry rules out before calling.
    return nullptr;
}

const t_messlist* FindMessage(t_object* x, t_symbol* s)
{
    t_class* c = x->o_class;
    for (long i = 1; i < c->c_messcount; ++i) {
        if (c->c_messlist[i].m_sym == s) return &c->c_messlist[i];
    }
    return nullptr;
}

bool IsNumber(const t_atom& a)
{
    return a.a_type == A_LONG || a.a_type == A_FLOAT;
}

// Calls one table entry with the atoms converted to its declared types.
t_max_err CallEntry(t_object* x, const t_messlist* m, t_symbol* s, long ac, const t_atom* av,
                    void** result)
{
    // An A_CANT method takes plain C arguments that atoms cannot describe, so a message with its
    // name is answered as if the method did not exist.
    if (m->m_type[0] == A_CANT) {
        object_error(x, "doesn't understand \"%s\"", s->s_name);
        return MAX_ERR_GENERIC;
    }
    if (m->m_type[0] == A_GIMME || m->m_type[0] == A_GIMMEBACK) {
        std::vector<t_atom> copy(av, av + ac);  // handlers may write into argv
        using fn_t = void* (*)(t_object*, t_symbol*, long, t_atom*);
        void* r = reinterpret_cast<fn_t>(reinterpret_cast<void (*)()>(m->m_fun))(
            x, s, ac, copy.empty() ? nullptr : copy.data());
        if (result) *result = r;
        return MAX_ERR_NONE;
    }
    auto badArguments = [&] {
        object_error(x, "bad arguments for message \"%s\"", s->s_name);
        return MAX_ERR_GENERIC;
    };
    ArgVal vals[3];
    int n = 0;
    // Walks the declared types, not the atoms. For A_LONG, A_DEFFLOAT and the single atom 5.7, the
    // first value becomes 5, the second is absent and defaults to 0.0, and the method is called
    // with (x, 5, 0.0). With no atoms at all the required A_LONG fails. Numbers convert into each
    // other, but a symbol in a number's place is an error.
    for (int i = 0; i < 7 && m->m_type[i] != A_NOTHING; ++i) {
        if (n == 3) {
            object_bug(x, "method \"%s\" takes more than 3 typed arguments", s->s_name);
            return MAX_ERR_GENERIC;
        }
        const int type = m->m_type[i];
        const bool present = i < ac;
        const bool optional = type == A_DEFLONG || type == A_DEFFLOAT || type == A_DEFSYM;
        if (!present && !optional) return badArguments();
        ArgVal& v = vals[n++];
        v = ArgVal{'l', 0, 0.0, gensym("")};
        if (type == A_LONG || type == A_DEFLONG) {
            if (present && !IsNumber(av[i])) return badArguments();
            v.kind = 'l';
            v.l = present ? atom_getlong(&av[i]) : 0;
        } else if (type == A_FLOAT || type == A_DEFFLOAT) {
            if (present && !IsNumber(av[i])) return badArguments();
            v.kind = 'f';
            v.f = present ? atom_getfloat(&av[i]) : 0.0;
        } else if (type == A_SYM || type == A_DEFSYM) {
            if (present && av[i].a_type != A_SYM) return badArguments();
            v.kind = 's';
            v.s = present ? atom_getsym(&av[i]) : gensym("");
        } else {
            object_bug(x, "method \"%s\" has an unsupported argument type", s->s_name);
            return MAX_ERR_GENERIC;
        }
    }
    // Surplus atoms draw a warning but do not stop the call; the method runs with the ones it
    // declared.
    if (ac > n) {
        object_warn(x, "extra arguments for message \"%s\"", s->s_name);
    }
    void* r = CallTyped(m->m_fun, x, vals, 0, n);
    if (result) *result = r;
    return MAX_ERR_NONE;
}

// Tries in order: a method of that name, the other number method, an attribute to set, an
// attribute to report, and last the "anything" method. An earlier match hides the later ones, so a
// method named like an attribute takes that attribute's messages.
t_max_err DispatchResolved(t_object* x, t_symbol* s, long ac, const t_atom* av, void** result)
{
    const t_common_symbols_table* cs = common_symbols_gettable();
    if (const t_messlist* m = FindMessage(x, s)) {
        return CallEntry(x, m, s, ac, av, result);
    }
    // Numbers and one-element lists reach the other number method.
    if (s == cs->s_int || s == cs->s_float || (s == cs->s_list && ac == 1 && IsNumber(av[0]))) {
        if (ac >= 1 && IsNumber(av[0])) {
            const bool isFloat = av[0].a_type == A_FLOAT;
            t_symbol* first = isFloat ? cs->s_float : cs->s_int;
            t_symbol* other = isFloat ? cs->s_int : cs->s_float;
            // A list of one number is first tried as that number's own type, then as the other.
            // The list 2.5 goes to "float" if there is one, else to "int", where CallEntry cuts it
            // to 2. A plain int or float has already missed its own method above and tries the
            // other one directly.
            if (s == cs->s_list) {
                if (const t_messlist* m = FindMessage(x, first)) {
                    return CallEntry(x, m, first, 1, av, result);
                }
            }
            if (const t_messlist* m = FindMessage(x, other)) {
                return CallEntry(x, m, other, 1, av, result);
            }
        }
    }
    // A message named after an attribute sets it; "get<name>" reports it.
    if (AttrRec* a = FindAttr(x, s)) {
        return AttrSet(x, a, ac, av, true);
    }
    const char* name = s->s_name;
    // The test of the fourth character keeps a bare "get" from counting as a request for an
    // attribute without a name. "getgain" looks for the attribute "gain".
    if (std::strncmp(name, "get", 3) == 0 && name[3] != '\0') {
        if (AttrRec* a = FindAttr(x, gensym(name + 3))) {
            if (a->flags & (ATTR_GET_OPAQUE | ATTR_GET_OPAQUE_USER)) {
                object_error(x, "attribute %s is not readable", a->name->s_name);
                return MAX_ERR_GENERIC;
            }
            long count = 0;
            t_atom* values = nullptr;
            if (AttrGet(x, a, &count, &values) != MAX_ERR_NONE) return MAX_ERR_GENERIC;
            t_object* dumpout = nullptr;
            // Without a dumpout outlet the value has nowhere to go; it is released and the message
            // still counts as understood.
            if (object_obex_lookup(x, cs->s_dumpout, &dumpout) == MAX_ERR_NONE && dumpout) {
                // outlet_anything takes its count as a short, so a longer value is cut to 32767
                // atoms; a plain cast could turn the count negative.
                outlet_anything(dumpout, a->name, static_cast<short>(std::min<long>(count, 32767)),
                                values);
            }
            // The array that AttrGet handed over is released here, after the outlet call, because
            // receivers read from it during that call.
            sysmem_freeptr(values);
            return MAX_ERR_NONE;
        }
    }
    if (const t_messlist* m = FindMessage(x, cs->s_anything)) {
        // A_GIMME is required because the handler gets the original selector s as an argument;
        // with another signature the name of the message would be lost.
        if (m->m_type[0] == A_GIMME) return CallEntry(x, m, s, ac, av, result);
    }
    object_error(x, "doesn't understand \"%s\"", s->s_name);
    return MAX_ERR_GENERIC;
}

}  // namespace

// Delivers a message to one inlet. The target must be alive and a positive count needs atoms. The
// return value tells whether the message was understood; errors have then been posted to the
// console.
t_max_err maxhost::Dispatch(t_object* x, long inlet, t_symbol* s, long ac, const t_atom* av)
{
    if (!IsAlive(x) || !s) return MAX_ERR_INVALID_PTR;
    if (ac < 0 || (ac > 0 && !av)) return MAX_ERR_INVALID_PTR;
    if (dispatchDepth >= kMaxDispatchDepth) {
        object_error(x, "stack overflow: message \"%s\" not delivered", s->s_name);
        return MAX_ERR_GENERIC;
    }
    t_hostdata* h = HostData(x);
    for (ProxyRec& p : h->proxies) {
        if (p.id == inlet && p.stuffloc) *p.stuffloc = inlet;
    }
    CurrentInlet saved = currentInlet;
    currentInlet = CurrentInlet{x, inlet};
    ++dispatchDepth;
    t_max_err err = DispatchResolved(x, s, ac, av, nullptr);
    --dispatchDepth;
    // Put back after the call, so a handler that sent something out in the middle of its work and
    // caused nested messages still gets its own inlet from proxy_getinlet afterwards.
    currentInlet = saved;
    return err;
}

// Sends a message as if it came in at inlet 0, without counting towards the dispatch depth. The
// method's return value goes to rv as an object atom. It is null when the message failed or when
// an attribute handled it.
extern "C" t_max_err object_method_typed(void* p, t_symbol* s, long ac, t_atom* av, t_atom* rv)
{
    if (!IsAlive(p) || !s) return MAX_ERR_INVALID_PTR;
    t_object* x = static_cast<t_object*>(p);
    void* result = nullptr;
    CurrentInlet saved = currentInlet;
    currentInlet = CurrentInlet{x, 0};
    t_max_err err = DispatchResolved(x, s, ac, av, &result);
    currentInlet = saved;
    if (rv) atom_setobj(rv, result);
    return err;
}

// The error code is dropped, so a null result may mean a failure or a method that returned null.
extern "C" void* typedmess(t_object* x, t_symbol* s, short argc, t_atom* argv)
{
    t_atom rv;
    atom_setobj(&rv, nullptr);
    object_method_typed(x, s, argc, argv, &rv);
    return atom_getobj(&rv);
}

t_max_err maxhost::SendMessage(t_object* x, long inlet, t_symbol* s, long ac, const t_atom* av)
{
    return Dispatch(x, inlet, s, ac, av);
}

// -------------------------------------------------------- inlets, outlets ---
extern "C" void* outlet_new(void* x, const char* type)
{
    // The host record owns the outlet; FreeHostData deletes it together with the object.
    t_hostdata* h = HostData(x);
    if (!h) return nullptr;
    auto* o = new OutletRec;
    o->owner = static_cast<t_object*>(x);
    // The index is the position in order of creation, counted from 0. Connect, TapOutlet and the
    // other calls by number use the same order.
    o->index = static_cast<long>(h->outlets.size());
    o->signal = type && std::strcmp(type, "signal") == 0;
    h->outlets.push_back(o);
    return o;
}

namespace {

// Taps see the message first, then the connected objects in the order the cords were made. Each
// Dispatch finishes, with whatever it sets off further down, before the next cord gets the
// message.
void* SendOut(void* outlet, t_symbol* s, long ac, const t_atom* av)
{
    auto* o = static_cast<OutletRec*>(outlet);
    if (!o) return nullptr;
    for (const OutletTap& tap : o->taps) tap(s, ac, av);
    for (const Connection& c : o->connections) Dispatch(c.to, c.inlet, s, ac, av);
    return nullptr;
}

}  // namespace

extern "C" void* outlet_bang(void* o)
{
    return SendOut(o, common_symbols_gettable()->s_bang, 0, nullptr);
}

extern "C" void* outlet_int(void* o, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    return SendOut(o, common_symbols_gettable()->s_int, 1, &a);
}

extern "C" void* outlet_float(void* o, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    return SendOut(o, common_symbols_gettable()->s_float, 1, &a);
}

// The symbol argument is ignored; the message goes out under the selector "list".
extern "C" void* outlet_list(void* o, t_symbol*, short ac, t_atom* av)
{
    if (ac < 0) return nullptr;
    return SendOut(o, common_symbols_gettable()->s_list, ac, av);
}

extern "C" void* outlet_anything(void* o, t_symbol* s, short ac, t_atom* av)
{
    if (ac < 0 || !s) return nullptr;
    return SendOut(o, s, ac, av);
}

extern "C" void* proxy_new(void* x, long id, long* stuffloc)
{
    t_hostdata* h = HostData(x);
    // Inlet 0 belongs to the object itself, so extra inlets have to use ids from 1 upward.
    if (!h || id <= 0) return nullptr;
    h->proxies.push_back(ProxyRec{id, stuffloc});
    return &h->proxies;  // an opaque non-null handle; freed with the object
}

// Answers 0 when x is not the object handling a message on this thread right now, so it is
// meaningful inside a message handler and not later, for instance from a clock.
extern "C" long proxy_getinlet(t_object* x)
{
    if (currentInlet.object == x) return currentInlet.inlet;
    return 0;
}

// Takes the largest of 1, the signal inlet count and the highest proxy id plus one. Proxies 1 and
// 2 give three inlets. The cast to t_pxobject is valid just for signal objects, hence the isSignal
// test before z_in is read.
long maxhost::NumInlets(t_object* x)
{
    t_hostdata* h = HostData(x);
    if (!h) return 0;
    long n = 1;
    if (h->isSignal) n = std::max<long>(n, reinterpret_cast<t_pxobject*>(x)->z_in);
    for (const ProxyRec& p : h->proxies) n = std::max(n, p.id + 1);
    return n;
}

long maxhost::NumOutlets(t_object* x)
{
    t_hostdata* h = HostData(x);
    return h ? static_cast<long>(h->outlets.size()) : 0;
}

bool maxhost::IsSignalOutlet(t_object* x, long outlet)
{
    t_hostdata* h = HostData(x);
    if (!h || outlet < 0 || outlet >= static_cast<long>(h->outlets.size())) return false;
    return h->outlets[outlet]->signal;
}

void* maxhost::Outlet(t_object* x, long outlet)
{
    t_hostdata* h = HostData(x);
    if (!h || outlet < 0 || outlet >= static_cast<long>(h->outlets.size())) return nullptr;
    return h->outlets[outlet];
}

// Makes a message cord after checking both ends; signal outlets are refused. reason is written on
// failure and left alone on success.
bool maxhost::Connect(t_object* from, long outlet, t_object* to, long inlet, std::string& reason)
{
    auto* o = static_cast<OutletRec*>(Outlet(from, outlet));
    if (!o) {
        reason = "no outlet " + std::to_string(outlet);
        return false;
    }
    if (o->signal) {
        reason = "outlet " + std::to_string(outlet) + " is a signal outlet";
        return false;
    }
    if (!IsAlive(to) || inlet < 0 || inlet >= NumInlets(to)) {
        reason = "no inlet " + std::to_string(inlet);
        return false;
    }
    o->connections.push_back(Connection{to, inlet});
    std::vector<OutletRec*>& incoming = HostData(to)->incoming;
    // Two equal cords are kept as two connections and deliver twice, but the target lists the
    // outlet once. That is enough, since FreeHostData removes the matching connections together.
    if (std::find(incoming.begin(), incoming.end(), o) == incoming.end()) incoming.push_back(o);
    return true;
}

void maxhost::TapOutlet(t_object* x, long outlet, OutletTap tap)
{
    if (auto* o = static_cast<OutletRec*>(Outlet(x, outlet))) o->taps.push_back(std::move(tap));
}

// -------------------------------------------------------------------- obex ---
extern "C" t_max_err object_obex_store(void* x, t_symbol* key, t_object* val)
{
    t_hostdata* h = HostData(x);
    if (!h || !key) return MAX_ERR_INVALID_PTR;
    // An existing key gets the new value in place, so a key occurs once. The store keeps the
    // pointer and does not free the old value or the stored ones, which remain the business of
    // whoever stored them.
    for (auto& entry : h->obex) {
        if (entry.first == key) {
            entry.second = val;
            return MAX_ERR_NONE;
        }
    }
    h->obex.emplace_back(key, val);
    return MAX_ERR_NONE;
}

extern "C" void object_obex_dumpout(void* x, t_symbol* s, long argc, t_atom* argv)
{
    t_object* dumpout = nullptr;
    if (!s || object_obex_lookup(x, gensym("dumpout"), &dumpout) != MAX_ERR_NONE || !dumpout) return;
    // The count is held between 0 and 32767 because the outlet call takes a short.
    outlet_anything(dumpout, s, static_cast<short>(std::clamp<long>(argc, 0, 32767)), argv);
}

extern "C" t_max_err object_obex_lookup(void* x, t_symbol* key, t_object** val)
{
    // Cleared before the other checks, so a caller that ignores the error code reads null and not
    // an old value. MAX_ERR_GENERIC means that the key is not there.
    if (val) *val = nullptr;
    t_hostdata* h = HostData(x);
    if (!h || !key || !val) return MAX_ERR_INVALID_PTR;
    for (auto& entry : h->obex) {
        if (entry.first == key) {
            *val = entry.second;
            return MAX_ERR_NONE;
        }
    }
    return MAX_ERR_GENERIC;
}

// ---------------------------------------------------------------- registry ---
namespace {

struct Registry {
    std::recursive_mutex mutex;
    std::map<std::pair<t_symbol*, t_symbol*>, void*> byName;
    std::map<void*, std::pair<t_symbol*, t_symbol*>> byObject;
    std::map<void*, std::vector<void*>> listeners;  // registered object -> clients
    // client -> the objects whose lists hold it, with how many times: an
    // object going away leaves only the lists it is in, not every list
    std::map<void*, std::map<void*, size_t>> memberOf;
    std::vector<std::pair<std::pair<t_symbol*, t_symbol*>, void*>> pending;  // attached early
    std::vector<const NotifyList*> retired;  // replaced lists a notifier may still read
};

Registry& TheRegistry()
{
    static Registry* registry = new Registry;
    return *registry;
}

// object_notify runs on the audio thread (a bus sender notifies from its
// perform routine), so it reads the published NotifyList of the object with
// no lock and no allocation. Threads inside object_notify are counted; a
// replaced list is deleted only once that count has been seen at zero after
// the replacement, so no notifier can still hold it. Nested notifications
// on one thread count once, so a client may attach or detach from its own
// notify method (the list it replaces is then deleted later).
std::atomic<long> notifiersInside{0};
// Nesting level of object_notify on this thread. Just the outermost call changes notifiersInside.
thread_local int notifyDepth = 0;

// With the registry locked.
void ReclaimRetired(Registry& r)
{
    // Lists that cannot go now stay in retired until a later Publish or RegistryForget finds no
    // notifier inside.
    if (r.retired.empty() || notifiersInside.load() != 0) return;
    for (const NotifyList* list : r.retired) delete list;
    r.retired.clear();
}

// With the registry locked: publishes x's clients and name as they are now.
void Publish(Registry& r, void* x)
{
    t_hostdata* h = HostData(x);
    if (!h) return;
    NotifyList* list = nullptr;
    auto found = r.listeners.find(x);
    // No clients is published as a null list, which lets object_notify skip the loop without
    // further checks.
    if (found != r.listeners.end() && !found->second.empty()) {
        list = new NotifyList;
        auto named = r.byObject.find(x);
        // An object with clients attached by pointer need not be registered; its list then carries
        // a null name.
        list->name = named != r.byObject.end() ? named->second.second : nullptr;
        // Copied, so later changes to r.listeners do not disturb a notifier that is reading the
        // published list.
        list->clients = found->second;
    }
    if (const NotifyList* old = h->notifyList.exchange(list)) r.retired.push_back(old);
    ReclaimRetired(r);
}

// With the registry locked: the list changes go through these two so that
// memberOf stays in step with listeners.
void AddListener(Registry& r, void* x, void* client)
{
    r.listeners[x].push_back(client);
    // A count and not a flag, because a client may stand in one list more than once: two early
    // attaches to one name leave two pending entries, and object_register adds both.
    ++r.memberOf[client][x];
}

// Takes back one AddListener. Empty inner maps are removed, so a client found in memberOf is in at
// least one list.
void ForgetMembership(Registry& r, void* x, void* client)
{
    auto in = r.memberOf.find(client);
    if (in == r.memberOf.end()) return;
    auto at = in->second.find(x);
    if (at == in->second.end()) return;
    if (--at->second == 0) in->second.erase(at);
    if (in->second.empty()) r.memberOf.erase(in);
}

// With the registry locked: x's list goes, and with it its clients' records.
void EraseListeners(Registry& r, void* x)
{
    auto found = r.listeners.find(x);
    if (found == r.listeners.end()) return;
    // Runs once for each time a client occurs in the list, which brings its count for x to zero.
    // This must come before the list itself is erased.
    for (void* c : found->second) ForgetMembership(r, x, c);
    r.listeners.erase(found);
}

}  // namespace

// Returns null if another object holds the name; registering the same object again under its name
// is accepted. Clients that attached before the object existed are moved from pending to its
// listeners, and one Publish at the end makes them visible to object_notify.
extern "C" void* object_register(t_symbol* name_space, t_symbol* s, void* x)
{
    if (!name_space || !s || !IsAlive(x)) return nullptr;
    Registry& r = TheRegistry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    auto key = std::make_pair(name_space, s);
    auto found = r.byName.find(key);
    if (found != r.byName.end() && found->second != x) return nullptr;  // name taken
    r.byName[key] = x;
    r.byObject[x] = key;
    for (auto it = r.pending.begin(); it != r.pending.end();) {
        if (it->first == key) {
            AddListener(r, x, it->second);
            it = r.pending.erase(it);
        } else {
            ++it;
        }
    }
    Publish(r, x);
    return x;
}

extern "C" void* object_findregistered(t_symbol* name_space, t_symbol* s)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    auto found = r.byName.find(std::make_pair(name_space, s));
    return found == r.byName.end() ? nullptr : found->second;
}

extern "C" t_max_err object_unregister(void* x)
{
    // Filled under the lock and used after it is released, so the clients' notify methods run
    // without the registry held and other threads can go on using it.
    std::vector<void*> clients;
    t_symbol* name = nullptr;
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::recursive_mutex> lock(r.mutex);
        auto found = r.byObject.find(x);
        if (found == r.byObject.end()) return MAX_ERR_GENERIC;
        name = found->second.second;
        // Clients stay attached by name for a later object of that name.
        auto key = found->second;
        r.byName.erase(key);
        r.byObject.erase(found);
        clients = r.listeners[x];
        // Has to come before EraseListeners: the clients are put back in waiting under the name,
        // so the next object registered with it gets them without a new attach.
        for (void* c : clients) r.pending.emplace_back(key, c);
        EraseListeners(r, x);
        Publish(r, x);
    }
    t_symbol* msg = common_symbols_gettable()->s_free;
    for (void* c : clients) {
        if (IsAlive(c)) object_method(c, common_symbols_gettable()->s_notify, name, msg, x,
                                      static_cast<void*>(nullptr));
    }
    return MAX_ERR_NONE;
}

// Returns the object now attached to, or null when the name is not in use yet; in that case the
// client waits in pending. Attaching twice to a registered object changes nothing.
extern "C" void* object_attach(t_symbol* name_space, t_symbol* s, void* x)
{
    if (!name_space || !s || !IsAlive(x)) return nullptr;
    Registry& r = TheRegistry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    auto key = std::make_pair(name_space, s);
    auto found = r.byName.find(key);
    if (found == r.byName.end()) {
        r.pending.emplace_back(key, x);
        return nullptr;
    }
    auto& list = r.listeners[found->second];
    if (std::find(list.begin(), list.end(), x) == list.end()) {
        AddListener(r, found->second, x);
        Publish(r, found->second);
    }
    return found->second;
}

// Removes the client both from the waiting entries and from the registered object, since the
// caller need not know whether the object exists yet. MAX_ERR_GENERIC means that it was in
// neither.
extern "C" t_max_err object_detach(t_symbol* name_space, t_symbol* s, void* x)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    auto key = std::make_pair(name_space, s);
    bool removed = false;
    for (auto it = r.pending.begin(); it != r.pending.end();) {
        if (it->first == key && it->second == x) {
            it = r.pending.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    auto found = r.byName.find(key);
    if (found != r.byName.end()) {
        auto& list = r.listeners[found->second];
        auto at = std::find(list.begin(), list.end(), x);
        if (at != list.end()) {
            list.erase(at);
            ForgetMembership(r, found->second, x);
            removed = true;
            Publish(r, found->second);
        }
    }
    return removed ? MAX_ERR_NONE : MAX_ERR_GENERIC;
}

extern "C" t_max_err object_attach_byptr(void* x, void* registeredobject)
{
    if (!IsAlive(x) || !IsAlive(registeredobject)) return MAX_ERR_INVALID_PTR;
    Registry& r = TheRegistry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    // The same list that object_attach uses, so a client attached both by name and by pointer is
    // told once per notification.
    auto& list = r.listeners[registeredobject];
    if (std::find(list.begin(), list.end(), x) == list.end()) {
        AddListener(r, registeredobject, x);
        Publish(r, registeredobject);
    }
    return MAX_ERR_NONE;
}

extern "C" t_max_err object_detach_byptr(void* x, void* registeredobject)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    auto found = r.listeners.find(registeredobject);
    if (found == r.listeners.end()) return MAX_ERR_GENERIC;
    auto at = std::find(found->second.begin(), found->second.end(), x);
    if (at == found->second.end()) return MAX_ERR_GENERIC;
    found->second.erase(at);
    ForgetMembership(r, registeredobject, x);
    Publish(r, registeredobject);
    return MAX_ERR_NONE;
}

extern "C" t_max_err object_notify(void* x, t_symbol* s, void* data)
{
    if (!IsAlive(x)) return MAX_ERR_INVALID_PTR;
    t_hostdata* h = static_cast<t_object*>(x)->o_host;  // never made here
    if (!h) return MAX_ERR_NONE;
    ++h->notifications;
    // Counted before the list pointer is loaded. In the other order a list could be replaced and
    // deleted between the load and the count. For the same reason the count goes down after the
    // last use of the list.
    if (notifyDepth++ == 0) notifiersInside.fetch_add(1);
    if (const NotifyList* list = h->notifyList.load()) {
        t_symbol* notify = common_symbols_gettable()->s_notify;
        for (void* c : list->clients) {
            if (IsAlive(c)) object_method(c, notify, list->name, s, x, data);
        }
    }
    if (--notifyDepth == 0) notifiersInside.fetch_sub(1);
    return MAX_ERR_NONE;
}

void maxhost::RegistryForget(void* x)
{
    // Comes first: it tells the clients while the object is still alive, and it puts them back in
    // pending. If x listens to its own name, that adds x to pending again, which the removal
    // further down then clears.
    object_unregister(x);
    Registry& r = TheRegistry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    auto in = r.memberOf.find(x);
    if (in != r.memberOf.end()) {
        // Moved out before the record is erased, so the loop below has its own copy. x is then
        // taken out of the lists with all its occurrences, which makes the counts irrelevant here.
        const std::map<void*, size_t> lists = std::move(in->second);
        r.memberOf.erase(in);
        for (const auto& entry : lists) {
            auto& list = r.listeners[entry.first];
            list.erase(std::remove(list.begin(), list.end(), x), list.end());
            Publish(r, entry.first);
        }
    }
    r.pending.erase(std::remove_if(r.pending.begin(), r.pending.end(),
                                   [x](const auto& p) { return p.second == x; }),
                    r.pending.end());
    // Clients attached by pointer go with it: a later object at this address
    // starts with none.
    EraseListeners(r, x);
    // Retired rather than deleted, since a notifier on another thread may still be reading the
    // list. The host record is read directly, so none is made for an object about to go.
    if (t_hostdata* h = static_cast<t_object*>(x)->o_host) {
        if (const NotifyList* old = h->notifyList.exchange(nullptr)) r.retired.push_back(old);
    }
    ReclaimRetired(r);
}

// ----------------------------------------------------------------- helpers ---
t_atom maxhost::Long(t_atom_long v)
{
    t_atom a;
    atom_setlong(&a, v);
    return a;
}

t_atom maxhost::Float(double v)
{
    t_atom a;
    atom_setfloat(&a, v);
    return a;
}

t_atom maxhost::Sym(const char* s)
{
    t_atom a;
    atom_setsym(&a, gensym(s));
    return a;
}

// Joins the atoms with single spaces: 1, 2.5 and foo give "1 2.5 foo". Floats are printed with six
// significant digits, so 0.1234567 comes out as 0.123457 and the text is for reading, not for
// restoring exact values.
std::string maxhost::AtomsToText(long ac, const t_atom* av)
{
    std::string text;
    for (long i = 0; i < ac; ++i) {
        if (i) text += ' ';
        char number[64];
        switch (av[i].a_type) {
        case A_LONG: std::snprintf(number, sizeof number, "%ld", av[i].a_w.w_long); text += number; break;
        case A_FLOAT: std::snprintf(number, sizeof number, "%g", av[i].a_w.w_float); text += number; break;
        case A_SYM: text += av[i].a_w.w_sym ? av[i].a_w.w_sym->s_name : ""; break;
        case A_OBJ: text += "<object>"; break;
        case A_SEMI: text += ";"; break;
        case A_COMMA: text += ","; break;
        default: text += "?"; break;
        }
    }
    return text;
}
