#pragma once
// The host API the externals are written against: symbols and atoms, classes
// and objects, attributes, inlets and outlets, signal objects, the object
// registry, the console, threads (defer, clocks, critical regions), memory,
// binbufs, dictionaries, file look-up and sample buffers.
//
// Everything lives in the one shared library vorn_maxapi, so a process has one
// symbol table, one registry and one console whatever modules it loads.
//
// Thread rules (the host's, as an external's author expects them):
//  - main thread: object creation and free, "dsp", deferred work;
//  - scheduler thread: timed messages and clocks;
//  - audio thread: perform routines only. Nothing in this API may be called
//    from a perform routine except the atom helpers, sys_getsr,
//    sys_getdspstate and the critical-region functions' try form.
//
// Field types of attributes: "long" is a 32-bit signed field (t_int32),
// "atom_long" a t_atom_long, "float32" a float, "float64" a double,
// "symbol" a t_symbol*, "atom" a t_atom, "char" an unsigned char,
// "object" a pointer. Array count fields are C longs.
#include <atomic>
#include <cstddef>
#include <cstdint>

#define VORN_MAXAPI_EXPORT __attribute__((visibility("default")))

typedef long t_atom_long;
typedef double t_atom_float;
typedef int32_t t_int32;
typedef intptr_t t_int;
typedef intptr_t t_ptr_int;
typedef uint32_t t_fourcc;
typedef float t_sample;
typedef long t_max_err;
// Handlers of any shape are stored as this type: "(method)fn" casts without
// warnings, and the host calls each with its registered signature.
typedef void (*method)(void);
typedef t_int* (*t_perfroutine)(t_int* args);

enum e_max_errorcodes {
    MAX_ERR_NONE = 0,
    MAX_ERR_GENERIC = -1,
    MAX_ERR_INVALID_PTR = -2,
    MAX_ERR_DUPLICATE = -3,
    MAX_ERR_OUT_OF_MEM = -4
};

enum e_max_atomtypes {
    A_NOTHING = 0,
    A_LONG,
    A_FLOAT,
    A_SYM,
    A_OBJ,
    A_DEFLONG,
    A_DEFFLOAT,
    A_DEFSYM,
    A_GIMME,
    A_CANT,
    A_SEMI,
    A_COMMA,
    A_DOLLAR,
    A_DOLLSYM,
    A_GIMMEBACK
};

struct t_object;
struct t_class;

struct t_symbol {
    const char* s_name;
    t_object* s_thing;  // the object bound to the name (buffers, "_preset", "#B")
};

union word {
    t_atom_long w_long;
    t_atom_float w_float;
    t_symbol* w_sym;
    t_object* w_obj;
};

struct t_atom {
    short a_type;
    union word a_w;
};

struct t_hostdata;  // host-private per-instance state

// Every object record begins with this header.
struct t_object {
    t_class* o_class;
    t_hostdata* o_host;
    long o_magic;
};
typedef t_object object;
typedef t_symbol symbol;
typedef t_atom atom;

struct t_messlist {
    t_symbol* m_sym;
    method m_fun;
    char m_type[8];  // argument types; A_GIMME and A_CANT stand alone
};

struct t_classhost;  // host-private per-class state

struct t_class {
    t_symbol* c_sym;         // class name
    long c_size;             // size of the object record
    long c_flags;            // CLASS_FLAG_*
    long c_messcount;        // entries in c_messlist; entry 0 is the class's own
    t_messlist* c_messlist;  // message table in registration order
    method c_new;
    method c_freefun;
    t_classhost* c_host;
};

#define CLASS_FLAG_BOX 1L
#define CLASS_FLAG_POLYGLOT 2L
#define CLASS_FLAG_NEWDICTIONARY 4L
#define CLASS_FLAG_REGISTERED 8L
#define CLASS_FLAG_UIOBJECT 16L

// Attribute flags.
#define ATTR_FLAGS_NONE 0x0000
#define ATTR_GET_OPAQUE 0x0001
#define ATTR_SET_OPAQUE 0x0002
#define ATTR_GET_OPAQUE_USER 0x0100
#define ATTR_SET_OPAQUE_USER 0x0200

// Signal objects.
struct t_pxobject {
    t_object z_ob;
    long z_in;        // number of signal inlets
    void* z_proxy;
    long z_disabled;  // nonzero while the host has switched processing off
    short z_count;
    short z_misc;     // Z_* flags
};
#define Z_NO_INPLACE 1
#define Z_PUT_LAST 2
#define Z_PUT_FIRST 4

struct t_signal {
    long s_n;         // vector size
    t_sample* s_vec;  // samples
    float s_sr;       // sample rate
};

// Sample buffers (class "buffer~"). Frame k of channel c is b_samples[k * b_nchans + c].
struct t_buffer {
    t_object b_obj;
    std::atomic<long> b_valid;      // 0 while the buffer is being replaced or resized
    float* b_samples;
    long b_frames;
    long b_nchans;
    float b_sr;
    t_symbol* b_name;
    std::atomic<int32_t> b_inuse;   // raised by readers while they touch b_samples
    long b_modtime;                 // bumped by "dirty"
};

struct t_clock;
struct t_binbuf;
struct t_dictionary;
struct t_critical_rec;
typedef t_critical_rec* t_critical;

// The host's table of standard symbols.
struct t_common_symbols_table {
    t_symbol* s_nothing;       // ""
    t_symbol* s_bang;
    t_symbol* s_int;
    t_symbol* s_float;
    t_symbol* s_list;
    t_symbol* s_anything;
    t_symbol* s_signal;
    t_symbol* s_symbol;
    t_symbol* s_long;
    t_symbol* s_float32;
    t_symbol* s_float64;
    t_symbol* s_atom;
    t_symbol* s_atom_long;
    t_symbol* s_char;
    t_symbol* s_object;
    t_symbol* s_dumpout;
    t_symbol* s_box;
    t_symbol* s_nobox;
    t_symbol* s_attr_modified;  // the box notification after an attribute change
    t_symbol* s_free;
    t_symbol* s_dirty;
    t_symbol* s_setmethod;
    t_symbol* s_getmethod;
    t_symbol* s_dsp;
    t_symbol* s_notify;
    t_symbol* s_preset;         // "_preset", the preset collector's binding
    t_symbol* s_buffer;         // "buffer~"
    t_symbol* s_sizeinsamps;
};
VORN_MAXAPI_EXPORT extern t_common_symbols_table* _common_symbols;
// Entry 843 of the host table is the box notification symbol (s_attr_modified).
#define COMMON_SYMBOLS_BOX_NOTIFICATION_INDEX 843

#define MAX_PATH_CHARS 4096
#define MAX_FILENAME_CHARS 512

#define ASSIST_INLET 1
#define ASSIST_OUTLET 2

extern "C" {

// ---- symbols and atoms -------------------------------------------------
VORN_MAXAPI_EXPORT t_symbol* gensym(const char* text);
VORN_MAXAPI_EXPORT void common_symbols_init(void);
VORN_MAXAPI_EXPORT t_common_symbols_table* common_symbols_gettable(void);
// Entry by position in the host table; null beyond it.
VORN_MAXAPI_EXPORT t_symbol* common_symbols_getentry(long index);

VORN_MAXAPI_EXPORT t_max_err atom_setlong(t_atom* a, t_atom_long value);
VORN_MAXAPI_EXPORT t_max_err atom_setfloat(t_atom* a, double value);
VORN_MAXAPI_EXPORT t_max_err atom_setsym(t_atom* a, t_symbol* s);
VORN_MAXAPI_EXPORT t_max_err atom_setobj(t_atom* a, void* o);
VORN_MAXAPI_EXPORT t_atom_long atom_getlong(const t_atom* a);
VORN_MAXAPI_EXPORT t_atom_float atom_getfloat(const t_atom* a);
VORN_MAXAPI_EXPORT t_symbol* atom_getsym(const t_atom* a);
VORN_MAXAPI_EXPORT void* atom_getobj(const t_atom* a);
VORN_MAXAPI_EXPORT long atom_gettype(const t_atom* a);
// Allocates *av for ac atoms when *av is null (then *alloc is 1); otherwise
// uses the caller's array when it holds at least one atom.
VORN_MAXAPI_EXPORT t_max_err atom_alloc(long* ac, t_atom** av, char* alloc);
VORN_MAXAPI_EXPORT t_max_err atom_alloc_array(long minsize, long* ac, t_atom** av, char* alloc);

// ---- memory ----------------------------------------------------------------
VORN_MAXAPI_EXPORT void* sysmem_newptr(long size);
VORN_MAXAPI_EXPORT void* sysmem_newptrclear(long size);
VORN_MAXAPI_EXPORT void* sysmem_resizeptr(void* ptr, long newsize);
VORN_MAXAPI_EXPORT void sysmem_freeptr(void* ptr);
VORN_MAXAPI_EXPORT void sysmem_copyptr(const void* src, void* dst, long bytes);
VORN_MAXAPI_EXPORT char* strncpy_zero(char* dst, const char* src, long size);

// ---- classes and objects -----------------------------------------------
VORN_MAXAPI_EXPORT t_class* class_new(const char* name, method mnew, method mfree, long size,
                                      method mmenu, short type, ...);
VORN_MAXAPI_EXPORT t_max_err class_addmethod(t_class* c, method m, const char* name, ...);
VORN_MAXAPI_EXPORT t_max_err class_register(t_symbol* name_space, t_class* c);
VORN_MAXAPI_EXPORT t_class* class_findbyname(t_symbol* name_space, t_symbol* classname);
VORN_MAXAPI_EXPORT void class_dspinit(t_class* c);
VORN_MAXAPI_EXPORT void* object_alloc(t_class* c);
VORN_MAXAPI_EXPORT t_max_err object_free(void* x);
VORN_MAXAPI_EXPORT t_symbol* object_classname(void* x);
VORN_MAXAPI_EXPORT t_class* object_class(void* x);
VORN_MAXAPI_EXPORT method object_getmethod(void* x, t_symbol* s);
// Sends a typed message (selector and atoms) to the object, as a patch does.
VORN_MAXAPI_EXPORT t_max_err object_method_typed(void* x, t_symbol* s, long ac, t_atom* av,
                                                 t_atom* rv);
VORN_MAXAPI_EXPORT void* typedmess(t_object* x, t_symbol* s, short argc, t_atom* argv);

// ---- obex ------------------------------------------------------------------
VORN_MAXAPI_EXPORT t_max_err object_obex_store(void* x, t_symbol* key, t_object* val);
VORN_MAXAPI_EXPORT t_max_err object_obex_lookup(void* x, t_symbol* key, t_object** val);
// Sends s with its atoms out of the outlet stored under "dumpout"; nothing
// when the object has none.
VORN_MAXAPI_EXPORT void object_obex_dumpout(void* x, t_symbol* s, long argc, t_atom* argv);

// ---- attributes ------------------------------------------------------------
VORN_MAXAPI_EXPORT t_object* attr_offset_new(const char* name, t_symbol* type, long flags,
                                             method mget, method mset, long offset);
VORN_MAXAPI_EXPORT t_object* attr_offset_array_new(const char* name, t_symbol* type, long size,
                                                   long flags, method mget, method mset,
                                                   long offsetcount, long offset);
// An attribute without storage of its own; getter and setter are required
// for it to hold a value.
VORN_MAXAPI_EXPORT t_object* attribute_new(const char* name, t_symbol* type, long flags,
                                           method mget, method mset);
VORN_MAXAPI_EXPORT t_max_err class_addattr(t_class* c, t_object* attr);
VORN_MAXAPI_EXPORT t_object* class_attr_get(t_class* c, t_symbol* attrname);
VORN_MAXAPI_EXPORT t_max_err object_addattr(void* x, t_object* attr);
VORN_MAXAPI_EXPORT t_max_err object_deleteattr(void* x, t_symbol* attrname);
VORN_MAXAPI_EXPORT t_max_err attr_addfilter_clip(void* attr, double min, double max, long usemin,
                                                 long usemax);
// Sets a property ("label", "default", ...) of a class attribute from text
// parsed with the property's type.
VORN_MAXAPI_EXPORT t_max_err class_attr_addattr_parse(t_class* c, const char* attrname,
                                                      const char* propname, t_symbol* type,
                                                      long flags, const char* parsestr);
// fmt holds one letter per atom: 's' a t_symbol*, 'l' or 'i' a long, 'f' a
// double.
VORN_MAXAPI_EXPORT t_max_err class_attr_addattr_format(t_class* c, const char* attrname,
                                                       const char* propname, t_symbol* type,
                                                       long flags, const char* fmt, ...);
// The same on any attribute record (class or instance attribute).
VORN_MAXAPI_EXPORT t_max_err attr_addattr_parse(t_object* attr, const char* propname,
                                                t_symbol* type, long flags, const char* parsestr);
VORN_MAXAPI_EXPORT t_max_err attr_addattr_atoms(t_object* attr, const char* propname,
                                                t_symbol* type, long flags, long ac, t_atom* av);

// The attribute record of an object (instance attributes first), or null.
// On an attribute record, property names give the property's record.
VORN_MAXAPI_EXPORT t_object* object_attr_get(void* x, t_symbol* attrname);
// Names of all attributes in declaration order (class, then instance);
// *names is allocated with sysmem_newptr.
VORN_MAXAPI_EXPORT t_max_err object_attr_getnames(void* x, long* argc, t_symbol*** argv);
VORN_MAXAPI_EXPORT void symbolarray_sort(long ac, t_symbol** av);
// Reads a value. With *argc > 0 and *argv non-null the atoms go into that
// memory (at most *argc of them); otherwise an array is allocated with
// sysmem_newptr and the caller frees it. On an attribute record the names are
// its properties (a property never set reads as no atoms). Returns
// MAX_ERR_GENERIC for an object without that attribute.
VORN_MAXAPI_EXPORT t_max_err object_attr_getvalueof(void* x, t_symbol* s, long* argc, t_atom** argv);
// Sets a value through the clip filter and the attribute's set method.
VORN_MAXAPI_EXPORT t_max_err object_attr_setvalueof(void* x, t_symbol* s, long argc, t_atom* argv);
VORN_MAXAPI_EXPORT t_max_err object_attr_setlong(void* x, t_symbol* s, t_atom_long c);
VORN_MAXAPI_EXPORT t_max_err object_attr_setfloat(void* x, t_symbol* s, double c);
VORN_MAXAPI_EXPORT t_max_err object_attr_setsym(void* x, t_symbol* s, t_symbol* c);
VORN_MAXAPI_EXPORT t_max_err object_attr_setlong_array(void* x, t_symbol* s, long count,
                                                       const t_atom_long* vals);
VORN_MAXAPI_EXPORT t_max_err object_attr_setfloat_array(void* x, t_symbol* s, long count,
                                                        const float* vals);
VORN_MAXAPI_EXPORT t_atom_long object_attr_getlong(void* x, t_symbol* s);
VORN_MAXAPI_EXPORT t_atom_float object_attr_getfloat(void* x, t_symbol* s);
VORN_MAXAPI_EXPORT t_symbol* object_attr_getsym(void* x, t_symbol* s);
// Copies at most max values; returns the number copied.
VORN_MAXAPI_EXPORT long object_attr_getlong_array(void* x, t_symbol* s, long max, t_atom_long* vals);
VORN_MAXAPI_EXPORT long object_attr_getfloat_array(void* x, t_symbol* s, long max, float* vals);
VORN_MAXAPI_EXPORT long object_attr_usercanset(void* x, t_symbol* s);
VORN_MAXAPI_EXPORT long object_attr_usercanget(void* x, t_symbol* s);
// The attribute record's name, type and flags.
VORN_MAXAPI_EXPORT t_symbol* attr_getname(t_object* attr);
VORN_MAXAPI_EXPORT t_symbol* attr_gettype(t_object* attr);
VORN_MAXAPI_EXPORT long attr_getflags(t_object* attr);

// ---- box dictionaries ------------------------------------------------------
// The dictionary of "@name values" pairs the host hands to a new routine of a
// class with CLASS_FLAG_NEWDICTIONARY (the last atom of argv), or null.
VORN_MAXAPI_EXPORT t_dictionary* object_dictionaryarg(long ac, t_atom* av);
// Applies every entry of the dictionary as an attribute, in the order the
// pairs were written in the box, through the clip filters and set methods.
// Keys that are not attributes are reported and skipped.
VORN_MAXAPI_EXPORT t_max_err attr_dictionary_process(void* x, t_dictionary* d);
// The same for the "@name values" pairs of an argument list.
VORN_MAXAPI_EXPORT void attr_args_process(void* x, short ac, t_atom* av);
// Index of the first "@" atom (ac when there is none).
VORN_MAXAPI_EXPORT long attr_args_offset(short ac, t_atom* av);
VORN_MAXAPI_EXPORT t_dictionary* dictionary_new(void);
VORN_MAXAPI_EXPORT t_max_err dictionary_appendatoms(t_dictionary* d, t_symbol* key, long argc,
                                                    t_atom* argv);
VORN_MAXAPI_EXPORT t_max_err dictionary_getatoms(t_dictionary* d, t_symbol* key, long* argc,
                                                 t_atom** argv);
VORN_MAXAPI_EXPORT long dictionary_getentrycount(t_dictionary* d);
VORN_MAXAPI_EXPORT long dictionary_hasentry(t_dictionary* d, t_symbol* key);
// The keys in order, in a block freed with dictionary_freekeys.
VORN_MAXAPI_EXPORT t_max_err dictionary_getkeys(t_dictionary* d, long* numkeys, t_symbol*** keys);
VORN_MAXAPI_EXPORT void dictionary_freekeys(t_dictionary* d, long numkeys, t_symbol** keys);
VORN_MAXAPI_EXPORT t_max_err dictionary_deleteentry(t_dictionary* d, t_symbol* key);

// ---- inlets and outlets ----------------------------------------------------
// Outlets are numbered in creation order, 0 the leftmost; type "signal" makes
// a signal outlet, anything else (null included) a message outlet. A message
// sent on an outlet is delivered at once, on the sending thread, to every
// cord; never send from a perform routine.
VORN_MAXAPI_EXPORT void* outlet_new(void* x, const char* type);
VORN_MAXAPI_EXPORT void* outlet_bang(void* o);
VORN_MAXAPI_EXPORT void* outlet_int(void* o, t_atom_long n);
VORN_MAXAPI_EXPORT void* outlet_float(void* o, double f);
VORN_MAXAPI_EXPORT void* outlet_list(void* o, t_symbol* s, short ac, t_atom* av);
VORN_MAXAPI_EXPORT void* outlet_anything(void* o, t_symbol* s, short ac, t_atom* av);
VORN_MAXAPI_EXPORT void* proxy_new(void* x, long id, long* stuffloc);
// The inlet on which the message being handled arrived (0 = leftmost).
VORN_MAXAPI_EXPORT long proxy_getinlet(t_object* x);

// ---- signal objects --------------------------------------------------------
VORN_MAXAPI_EXPORT void z_dsp_setup(t_pxobject* x, long nsignals);
// Takes the object out of every built signal chain: its perform routine
// never runs again. Main thread; first thing in a signal object's free routine.
VORN_MAXAPI_EXPORT void z_dsp_free(t_pxobject* x);
// Adds a perform routine with n pointer-sized arguments to the chain being
// built; only valid inside a "dsp" method.
VORN_MAXAPI_EXPORT void dsp_add(t_perfroutine f, int n, ...);
VORN_MAXAPI_EXPORT void dsp_addv(t_perfroutine f, int n, void** vector);
VORN_MAXAPI_EXPORT double sys_getsr(void);
VORN_MAXAPI_EXPORT long sys_getblksize(void);
VORN_MAXAPI_EXPORT long sys_getdspstate(void);

// ---- registry and notifications ------------------------------------------
VORN_MAXAPI_EXPORT void* object_register(t_symbol* name_space, t_symbol* s, void* x);
VORN_MAXAPI_EXPORT void* object_findregistered(t_symbol* name_space, t_symbol* s);
VORN_MAXAPI_EXPORT t_max_err object_unregister(void* x);
// Attaches x as a listener of the object registered under s; returns that
// object (or null, in which case x is attached for when it registers).
VORN_MAXAPI_EXPORT void* object_attach(t_symbol* name_space, t_symbol* s, void* x);
VORN_MAXAPI_EXPORT t_max_err object_detach(t_symbol* name_space, t_symbol* s, void* x);
VORN_MAXAPI_EXPORT t_max_err object_attach_byptr(void* x, void* registeredobject);
VORN_MAXAPI_EXPORT t_max_err object_detach_byptr(void* x, void* registeredobject);
// Calls the "notify" method (A_CANT: x, s, msg, sender, data) of every
// listener attached to x. Safe on the audio thread: it takes no lock and
// allocates nothing itself.
VORN_MAXAPI_EXPORT t_max_err object_notify(void* x, t_symbol* s, void* data);

// ---- console ---------------------------------------------------------------
VORN_MAXAPI_EXPORT void object_post(t_object* x, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
VORN_MAXAPI_EXPORT void object_warn(t_object* x, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
VORN_MAXAPI_EXPORT void object_error(t_object* x, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
VORN_MAXAPI_EXPORT void object_bug(t_object* x, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
VORN_MAXAPI_EXPORT void post(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
VORN_MAXAPI_EXPORT void error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- threads ---------------------------------------------------------------
typedef void (*t_deferfn)(t_object* x, t_symbol* s, short argc, t_atom* argv);
// On the main thread: runs at once; elsewhere queued at the front.
VORN_MAXAPI_EXPORT void* defer(void* x, method fn, t_symbol* s, short argc, t_atom* argv);
// Always queued at the back of the main-thread queue.
VORN_MAXAPI_EXPORT void* defer_low(void* x, method fn, t_symbol* s, short argc, t_atom* argv);
// On the main thread: runs at once; elsewhere queued at the back.
VORN_MAXAPI_EXPORT void* defer_medium(void* x, method fn, t_symbol* s, short argc, t_atom* argv);
VORN_MAXAPI_EXPORT short systhread_ismainthread(void);
// This host's own: fn(arg) runs on the main thread whenever the host pumps it
// (a GUI module's toolkit message loop). Adding the same pair twice adds it once.
VORN_MAXAPI_EXPORT void vorn_mainthread_pump_add(void (*fn)(void* arg), void* arg);
VORN_MAXAPI_EXPORT short systhread_istimerthread(void);
VORN_MAXAPI_EXPORT short systhread_isaudiothread(void);

// Clocks call fn(owner) on the scheduler thread. Free them with object_free.
VORN_MAXAPI_EXPORT t_clock* clock_new(void* owner, method fn);
VORN_MAXAPI_EXPORT void clock_delay(t_clock* c, long ms);
VORN_MAXAPI_EXPORT void clock_fdelay(t_clock* c, double ms);
VORN_MAXAPI_EXPORT void clock_unset(t_clock* c);
// The scheduler's logical time in milliseconds.
VORN_MAXAPI_EXPORT double gettime_forobject(t_object* x);
VORN_MAXAPI_EXPORT void clock_getftime(double* time);

// Region 0 is the host's global critical region.
VORN_MAXAPI_EXPORT void critical_new(t_critical* x);
VORN_MAXAPI_EXPORT void critical_free(t_critical x);
VORN_MAXAPI_EXPORT void critical_enter(t_critical x);
VORN_MAXAPI_EXPORT void critical_exit(t_critical x);
// 0 when entered, nonzero when busy.
VORN_MAXAPI_EXPORT t_max_err critical_tryenter(t_critical x);

// ---- binbufs ---------------------------------------------------------------
VORN_MAXAPI_EXPORT t_binbuf* binbuf_new(void);
// Starts a new message with the atoms (preceded by s when given).
VORN_MAXAPI_EXPORT void binbuf_insert(void* b, t_symbol* s, short argc, t_atom* argv);
// Adds the atoms to the last message (starts one when there is none).
VORN_MAXAPI_EXPORT void binbuf_append(void* b, t_symbol* s, short argc, t_atom* argv);
// Messages of the binbuf, each terminated by an A_SEMI atom; the array
// belongs to the binbuf.
VORN_MAXAPI_EXPORT t_max_err binbuf_getatoms(void* b, long* ac, t_atom** av);

// ---- files -----------------------------------------------------------------
// Finds a file by name on the host's search path; 0 when found, with the
// folder's id in *outvol and the name (possibly completed) left in name.
VORN_MAXAPI_EXPORT short locatefile_extended(char* name, short* outvol, t_fourcc* outtype,
                                             const t_fourcc* filetypelist, short numtypes);
// Full path of a file in a folder of the search path; name holds
// MAX_PATH_CHARS bytes. 0 on success.
VORN_MAXAPI_EXPORT short path_topathname(short path, const char* file, char* name);

// ---- externals -------------------------------------------------------------
typedef void (*t_ext_main)(void* r);

}  // extern "C"

// object_method: calls the object's method of that name with the arguments
// exactly as given (the method's own parameter types); returns its result,
// or null when the object has no such method. Typed messages from a patch go
// through object_method_typed instead.
template <typename... Args>
inline void* object_method(void* x, t_symbol* s, Args... args)
{
    method m = object_getmethod(x, s);
    if (!m) {
        return nullptr;
    }
    using fn_t = void* (*)(void*, Args...);
    return reinterpret_cast<fn_t>(reinterpret_cast<void (*)()>(m))(x, args...);
}

// Unless a module defines it, one calls ext_main by this name.
#define VORN_EXT_MAIN extern "C" __attribute__((visibility("default"))) void ext_main(void* r)
