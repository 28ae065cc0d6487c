// Attributes: records, properties, clip filters, get and set paths, names,
// box dictionaries and "@name values" argument lists.
#include "HostInternal.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace maxhost;

namespace {

// Builds a single-value record without storage or clip range; the creation routines below add what
// differs. The record counts as live from the moment MarkInternalAlive runs, so IsAttr and AsAttr
// accept its address afterwards. A null name or type gives null, which the callers pass on.
AttrRec* NewAttr(const char* name, t_symbol* type, long flags, method mget, method mset)
{
    if (!name || !type) return nullptr;
    auto* a = new AttrRec{};
    MarkInternalAlive(a->ob, AttrClass());
    a->name = gensym(name);
    a->type = type;
    a->flags = flags;
    a->get = mget;
    a->set = mset;
    a->hasStorage = false;
    a->offset = 0;
    a->offsetcount = 0;
    a->size = 1;
    a->isArray = false;
    a->clip = false;
    a->min = a->max = 0;
    a->usemin = a->usemax = 0;
    return a;
}

// Turns an opaque pointer from the C API back into a record, or null when it is not a live
// attribute. The cast relies on the object header being the first member of AttrRec, so nothing
// may be placed before it.
AttrRec* AsAttr(void* p)
{
    return IsAttr(p) ? reinterpret_cast<AttrRec*>(p) : nullptr;
}

// Bytes one element of the type takes inside the object, also the stride of array attributes. A
// type it does not know gives 0, which the creation routines turn into hasStorage false: such an
// attribute can then be read or written only through routines of its own. Note that s_long means a
// 32-bit field and s_atom_long a field of t_atom_long.
size_t FieldSize(t_symbol* type)
{
    const t_common_symbols_table* cs = common_symbols_gettable();
    if (type == cs->s_long) return sizeof(t_int32);
    if (type == cs->s_atom_long) return sizeof(t_atom_long);
    if (type == cs->s_float32) return sizeof(float);
    if (type == cs->s_float64) return sizeof(double);
    if (type == cs->s_symbol) return sizeof(t_symbol*);
    if (type == cs->s_atom) return sizeof(t_atom);
    if (type == cs->s_char) return sizeof(unsigned char);
    if (type == cs->s_object) return sizeof(void*);
    return 0;
}

// Decides whether AttrSet insists on number atoms. The atom type is left out because such a field
// may rightly hold a word.
bool IsNumericType(t_symbol* type)
{
    const t_common_symbols_table* cs = common_symbols_gettable();
    return type == cs->s_long || type == cs->s_atom_long || type == cs->s_float32 || type == cs->s_float64 ||
           type == cs->s_char;
}

// Loads one element from the object's memory into an atom. The branches must match those of
// FieldSize and WriteField: the same type has to mean the same width in all three, or neighbouring
// fields would be read or overwritten. Integer types become long atoms and float32 is widened to
// the atom's float.
void ReadField(const char* field, t_symbol* type, t_atom* out)
{
    const t_common_symbols_table* cs = common_symbols_gettable();
    if (type == cs->s_long) {
        atom_setlong(out, __atomic_load_n(reinterpret_cast<const t_int32*>(field), __ATOMIC_RELAXED));
    } else if (type == cs->s_atom_long) {
        atom_setlong(out, __atomic_load_n(reinterpret_cast<const t_atom_long*>(field), __ATOMIC_RELAXED));
    } else if (type == cs->s_float32) {
        float v;
        __atomic_load(reinterpret_cast<const float*>(field), &v, __ATOMIC_RELAXED);
        atom_setfloat(out, v);
    } else if (type == cs->s_float64) {
        double v;
        __atomic_load(reinterpret_cast<const double*>(field), &v, __ATOMIC_RELAXED);
        atom_setfloat(out, v);
    } else if (type == cs->s_symbol) {
        atom_setsym(out, __atomic_load_n(reinterpret_cast<t_symbol* const*>(field), __ATOMIC_RELAXED));
    } else if (type == cs->s_atom) {
        std::memcpy(out, field, sizeof(t_atom));
    } else if (type == cs->s_char) {
        atom_setlong(out, *reinterpret_cast<const unsigned char*>(field));
    } else if (type == cs->s_object) {
        atom_setobj(out, __atomic_load_n(reinterpret_cast<void* const*>(field), __ATOMIC_RELAXED));
    } else {
        // An unknown type still leaves a defined atom behind, a long 0.
        atom_setlong(out, 0);
    }
}

// Scalar fields are stored atomically (relaxed), so a perform routine that
// reads them with __atomic_load_n is free of data races.
void WriteField(char* field, t_symbol* type, const t_atom& in)
{
    const t_common_symbols_table* cs = common_symbols_gettable();
    if (type == cs->s_long) {
        // The atom's integer is narrowed to the 32-bit field, so values outside that range do not
        // survive the store.
        __atomic_store_n(reinterpret_cast<t_int32*>(field), static_cast<t_int32>(atom_getlong(&in)),
                         __ATOMIC_RELAXED);
    } else if (type == cs->s_atom_long) {
        __atomic_store_n(reinterpret_cast<t_atom_long*>(field), atom_getlong(&in), __ATOMIC_RELAXED);
    } else if (type == cs->s_float32) {
        float v = static_cast<float>(atom_getfloat(&in));
        __atomic_store(reinterpret_cast<float*>(field), &v, __ATOMIC_RELAXED);
    } else if (type == cs->s_float64) {
        double v = atom_getfloat(&in);
        __atomic_store(reinterpret_cast<double*>(field), &v, __ATOMIC_RELAXED);
    } else if (type == cs->s_symbol) {
        __atomic_store_n(reinterpret_cast<t_symbol**>(field), atom_getsym(&in), __ATOMIC_RELAXED);
    } else if (type == cs->s_atom) {
        std::memcpy(field, &in, sizeof(t_atom));
    } else if (type == cs->s_char) {
        *reinterpret_cast<unsigned char*>(field) = static_cast<unsigned char>(atom_getlong(&in));
    } else if (type == cs->s_object) {
        __atomic_store_n(reinterpret_cast<void**>(field), atom_getobj(&in), __ATOMIC_RELAXED);
    }
}

// Hands n atoms to a caller following the getvalueof memory convention.
t_max_err Deliver(const t_atom* values, long n, long* argc, t_atom** argv)
{
    // A positive count with a non-null pointer means the caller brought memory: at most that many
    // atoms are copied and the count becomes what was written. With room for 2 and 5 values, 2 are
    // copied and argc is 2; the caller is not told about the other 3.
    if (*argc > 0 && *argv) {
        const long copied = std::min(*argc, n);
        if (copied > 0 && values) std::memcpy(*argv, values, sizeof(t_atom) * static_cast<size_t>(copied));
        *argc = copied;
        return MAX_ERR_NONE;
    }
    *argv = static_cast<t_atom*>(sysmem_newptr(static_cast<long>(sizeof(t_atom)) * std::max<long>(n, 1)));
    // With no memory from the caller a new block is handed over, which the caller must release
    // with sysmem_freeptr as GetAll does. It has room for at least one atom, so an empty value
    // still comes with a block, and argc 0 tells that it holds nothing.
    if (!*argv) {
        *argc = 0;
        return MAX_ERR_OUT_OF_MEM;
    }
    if (n > 0) std::memcpy(*argv, values, sizeof(t_atom) * static_cast<size_t>(n));
    *argc = n;
    return MAX_ERR_NONE;
}

// Symbols from gensym are unique per text, so comparing pointers compares names. The iterator
// holds only until props changes.
std::vector<std::pair<t_symbol*, std::vector<t_atom>>>::iterator FindProp(AttrRec* a, t_symbol* p)
{
    return std::find_if(a->props.begin(), a->props.end(), [p](const auto& e) { return e.first == p; });
}

// Setting a property again replaces its whole value in place; values are never appended, and each
// name occurs once in props.
void SetProp(AttrRec* a, t_symbol* prop, std::vector<t_atom> atoms)
{
    auto found = FindProp(a, prop);
    if (found != a->props.end()) {
        found->second = std::move(atoms);
    } else {
        a->props.emplace_back(prop, std::move(atoms));
    }
}

// Numbers in a property text take the property's type.
std::vector<t_atom> ConvertToType(std::vector<t_atom> atoms, t_symbol* type)
{
    const t_common_symbols_table* cs = common_symbols_gettable();
    for (t_atom& a : atoms) {
        // Words keep their type whatever the property's type is, so a text may mix them with
        // numbers. For a float64 property "0 10" becomes 0.0 and 10.0, while for an atom property
        // both stay longs.
        if (a.a_type != A_LONG && a.a_type != A_FLOAT) continue;
        if (type == cs->s_long || type == cs->s_atom_long || type == cs->s_char) {
            atom_setlong(&a, atom_getlong(&a));
        } else if (type == cs->s_float32 || type == cs->s_float64) {
            atom_setfloat(&a, atom_getfloat(&a));
        }
    }
    return atoms;
}

// Common end of the addattr calls: converts the atoms and stores them under the property's name. A
// null type is taken as atom, which leaves the numbers as they were parsed. The class is passed
// only for class attributes, and without it "alias" is stored as a plain property.
t_max_err AddProperty(AttrRec* a, t_class* c, const char* propname, t_symbol* type,
                      std::vector<t_atom> atoms)
{
    if (!a || !propname) return MAX_ERR_INVALID_PTR;
    t_symbol* prop = gensym(propname);
    atoms = ConvertToType(std::move(atoms), type ? type : common_symbols_gettable()->s_atom);
    // Each word of an "alias" property also enters the class's alias table, where FindAttr looks
    // after the real names. The property itself is still stored below, so it can be read back like
    // the others.
    if (prop == gensym("alias") && c) {
        for (const t_atom& name : atoms) {
            if (name.a_type == A_SYM) c->c_host->aliases.emplace_back(name.a_w.w_sym, a);
        }
    }
    SetProp(a, prop, std::move(atoms));
    return MAX_ERR_NONE;
}

// Finds a class attribute by its real name, not by alias; the class returned is the one passed in,
// or null when nothing matches. The attribute must already have been added with class_addattr, so
// properties have to be declared after it.
t_class* ClassOfAttr(t_class* c, const char* attrname, AttrRec** attr)
{
    *attr = nullptr;
    if (!c || !attrname) return nullptr;
    t_symbol* s = gensym(attrname);
    for (AttrRec* a : c->c_host->attrs) {
        if (a->name == s) {
            *attr = a;
            return c;
        }
    }
    return nullptr;
}

}  // namespace

// ------------------------------------------------------------ creation ---
extern "C" t_object* attr_offset_new(const char* name, t_symbol* type, long flags, method mget,
                                     method mset, long offset)
{
    AttrRec* a = NewAttr(name, type, flags, mget, mset);
    if (!a) return nullptr;
    // The offset counts bytes from the start of the object, since AttrGet and AttrSet add it to
    // the object's address. Storage is claimed only when the type has a known size; a getter or
    // setter still takes precedence over it.
    a->hasStorage = FieldSize(type) > 0;
    a->offset = offset;
    return &a->ob;
}

// An array attribute uses two places in the object: the elements at offset, and at offsetcount a
// field of type long with the number in use. The object must hold room for the full declared size,
// because AttrSet may fill all of it.
extern "C" t_object* attr_offset_array_new(const char* name, t_symbol* type, long size, long flags,
                                           method mget, method mset, long offsetcount, long offset)
{
    // AttrGet clamps the count between 0 and size, so a size below 1 makes no usable array.
    if (size < 1) return nullptr;
    AttrRec* a = NewAttr(name, type, flags, mget, mset);
    if (!a) return nullptr;
    a->hasStorage = FieldSize(type) > 0;
    a->offset = offset;
    a->offsetcount = offsetcount;
    a->size = size;
    a->isArray = true;
    return &a->ob;
}

// An attribute with no field behind it. Reading needs a getter and writing needs a setter; where
// one is missing, AttrGet or AttrSet answers MAX_ERR_GENERIC.
extern "C" t_object* attribute_new(const char* name, t_symbol* type, long flags, method mget,
                                   method mset)
{
    AttrRec* a = NewAttr(name, type, flags, mget, mset);
    return a ? &a->ob : nullptr;
}

// Appends the record to the class, keeping declaration order for ClassAttributes and
// object_attr_getnames. Names must be unique within the class; on MAX_ERR_DUPLICATE the class does
// not take the record. The class stores the pointer itself, so later changes to the record, such
// as a clip range, reach every instance.
extern "C" t_max_err class_addattr(t_class* c, t_object* attr)
{
    AttrRec* a = AsAttr(attr);
    if (!c || !a) return MAX_ERR_INVALID_PTR;
    for (AttrRec* existing : c->c_host->attrs) {
        if (existing->name == a->name) return MAX_ERR_DUPLICATE;
    }
    c->c_host->attrs.push_back(a);
    return MAX_ERR_NONE;
}

extern "C" t_object* class_attr_get(t_class* c, t_symbol* attrname)
{
    if (!c) return nullptr;
    for (AttrRec* a : c->c_host->attrs) {
        if (a->name == attrname) return &a->ob;
    }
    return nullptr;
}

std::vector<t_object*> maxhost::ClassAttributes(t_class* c)
{
    std::vector<t_object*> records;
    if (!c || !c->c_host) return records;
    for (AttrRec* a : c->c_host->attrs) records.push_back(&a->ob);
    return records;
}

// Adds an attribute to one object only. Just the object's own attributes are checked for
// duplicates, so a name the class already uses is accepted and hides the class attribute in
// FindAttr.
extern "C" t_max_err object_addattr(void* x, t_object* attr)
{
    AttrRec* a = AsAttr(attr);
    t_hostdata* h = HostData(x);
    if (!h || !a) return MAX_ERR_INVALID_PTR;
    for (AttrRec* existing : h->instanceAttrs) {
        if (existing->name == a->name) return MAX_ERR_DUPLICATE;
    }
    h->instanceAttrs.push_back(a);
    return MAX_ERR_NONE;
}

// Removes and deletes an attribute added with object_addattr; pointers to the record are invalid
// afterwards. Class attributes are shared by all instances and are not searched, so their names
// give MAX_ERR_GENERIC.
extern "C" t_max_err object_deleteattr(void* x, t_symbol* attrname)
{
    t_hostdata* h = HostData(x);
    if (!h) return MAX_ERR_INVALID_PTR;
    for (auto it = h->instanceAttrs.begin(); it != h->instanceAttrs.end(); ++it) {
        if ((*it)->name == attrname) {
            (*it)->ob.o_magic = 0;
            delete *it;
            // The erase ends the loop at once, since it invalidates the iterator.
            h->instanceAttrs.erase(it);
            return MAX_ERR_NONE;
        }
    }
    return MAX_ERR_GENERIC;
}

// Stores the range that AttrSet applies before the value reaches a setter or the field. Either
// side can be left open: usemin 0 ignores min, usemax 0 ignores max. On a numeric type the filter
// also makes AttrSet refuse words, even when the attribute has a setter.
extern "C" t_max_err attr_addfilter_clip(void* attr, double min, double max, long usemin, long usemax)
{
    AttrRec* a = AsAttr(attr);
    if (!a) return MAX_ERR_INVALID_PTR;
    a->clip = true;
    a->min = min;
    a->max = max;
    a->usemin = usemin;
    a->usemax = usemax;
    return MAX_ERR_NONE;
}

// ------------------------------------------------------------ properties ---
extern "C" t_max_err class_attr_addattr_parse(t_class* c, const char* attrname, const char* propname,
                                              t_symbol* type, long, const char* parsestr)
{
    AttrRec* a = nullptr;
    if (!ClassOfAttr(c, attrname, &a)) return MAX_ERR_GENERIC;
    std::vector<t_atom> atoms;
    std::string reason;
    if (!ParseAtoms(parsestr ? parsestr : "", atoms, reason)) return MAX_ERR_GENERIC;
    return AddProperty(a, c, propname, type, std::move(atoms));
}

extern "C" t_max_err class_attr_addattr_format(t_class* c, const char* attrname, const char* propname,
                                               t_symbol* type, long, const char* fmt, ...)
{
    AttrRec* a = nullptr;
    if (!ClassOfAttr(c, attrname, &a) || !fmt) return MAX_ERR_GENERIC;
    std::vector<t_atom> atoms;
    va_list args;
    va_start(args, fmt);
    // Each letter of the format takes one argument: s a t_symbol pointer, l and i both a long, f a
    // double. Other characters, blanks for instance, take none and add no atom, so "l f" reads the
    // same as "lf". The arguments must have exactly these widths, because va_arg cannot check
    // them.
    for (const char* f = fmt; *f; ++f) {
        t_atom atom;
        switch (*f) {
        case 's': atom_setsym(&atom, va_arg(args, t_symbol*)); break;
        case 'l':
        case 'i': atom_setlong(&atom, va_arg(args, long)); break;
        case 'f': atom_setfloat(&atom, va_arg(args, double)); break;
        default: continue;
        }
        atoms.push_back(atom);
    }
    va_end(args);
    return AddProperty(a, c, propname, type, std::move(atoms));
}

extern "C" t_max_err attr_addattr_parse(t_object* attr, const char* propname, t_symbol* type, long,
                                        const char* parsestr)
{
    AttrRec* a = AsAttr(attr);
    if (!a) return MAX_ERR_INVALID_PTR;
    std::vector<t_atom> atoms;
    std::string reason;
    if (!ParseAtoms(parsestr ? parsestr : "", atoms, reason)) return MAX_ERR_GENERIC;
    // No class is passed on, so a property set directly on a record never registers an alias.
    return AddProperty(a, nullptr, propname, type, std::move(atoms));
}

extern "C" t_max_err attr_addattr_atoms(t_object* attr, const char* propname, t_symbol* type, long,
                                        long ac, t_atom* av)
{
    AttrRec* a = AsAttr(attr);
    // The count is checked first because the copy below forms the range av to av + ac, which a
    // negative count would turn round.
    if (!a || ac < 0 || (ac > 0 && !av)) return MAX_ERR_INVALID_PTR;
    return AddProperty(a, nullptr, propname, type, std::vector<t_atom>(av, av + ac));
}

extern "C" t_symbol* attr_getname(t_object* attr)
{
    AttrRec* a = AsAttr(attr);
    return a ? a->name : nullptr;
}

extern "C" t_symbol* attr_gettype(t_object* attr)
{
    AttrRec* a = AsAttr(attr);
    return a ? a->type : nullptr;
}

extern "C" long attr_getflags(t_object* attr)
{
    AttrRec* a = AsAttr(attr);
    return a ? a->flags : 0;
}

// ------------------------------------------------------------ get and set ---
AttrRec* maxhost::FindAttr(void* x, t_symbol* name)
{
    // Attribute records are live objects too, but what they hold are properties, not attributes;
    // object_attr_getvalueof and object_attr_setvalueof handle them before coming here.
    if (!IsAlive(x) || IsAttr(x) || !name) return nullptr;
    t_object* o = static_cast<t_object*>(x);
    if (t_hostdata* h = o->o_host) {
        for (AttrRec* a : h->instanceAttrs) {
            if (a->name == name) return a;
        }
    }
    for (AttrRec* a : o->o_class->c_host->attrs) {
        if (a->name == name) return a;
    }
    for (auto& alias : o->o_class->c_host->aliases) {
        if (alias.first == name) return alias.second;
    }
    return nullptr;
}

// Reads through the getter when there is one, otherwise from the field. It does not look at the
// opaque flags; object_attr_getvalueof checks them first. The record must be one that belongs to
// x, since its offsets are applied to x's memory.
t_max_err maxhost::AttrGet(void* x, AttrRec* a, long* argc, t_atom** argv)
{
    if (!argc || !argv) return MAX_ERR_INVALID_PTR;
    if (a->get) {
        // The getter fills memory of its own; the caller's memory, if any,
        // receives at most what it can hold.
        long n = 0;
        t_atom* values = nullptr;
        using get_t = t_max_err (*)(t_object*, t_object*, long*, t_atom**);
        // The stored pointer has a generic type and is cast back to the getter's real signature
        // before the call, so a getter must be declared exactly like get_t.
        t_max_err err = reinterpret_cast<get_t>(reinterpret_cast<void (*)()>(a->get))(
            static_cast<t_object*>(x), &a->ob, &n, &values);
        if (err != MAX_ERR_NONE) {
            sysmem_freeptr(values);
            return err;
        }
        // A count that does not fit the pointer is refused before anything is copied from it.
        if (n < 0 || (n > 0 && !values)) {
            sysmem_freeptr(values);
            return MAX_ERR_GENERIC;
        }
        // Deliver copies what fits into the caller's memory, so the getter's block is no longer
        // needed and is freed here. In the other case the block itself passes to the caller, who
        // frees it.
        if (*argc > 0 && *argv) {
            err = Deliver(values, n, argc, argv);
            sysmem_freeptr(values);
            return err;
        }
        // A getter may report no values without allocating; the caller then still gets a block to
        // free, as from Deliver, with a count of 0.
        if (!values) values = static_cast<t_atom*>(sysmem_newptr(sizeof(t_atom)));
        *argc = n;
        *argv = values;
        return MAX_ERR_NONE;
    }
    if (!a->hasStorage) return MAX_ERR_GENERIC;
    char* base = static_cast<char*>(x);
    long n = 1;
    if (a->isArray) {
        // Never more than the declared maximum, whatever the count field says.
        long count = __atomic_load_n(reinterpret_cast<long*>(base + a->offsetcount), __ATOMIC_RELAXED);
        // With a declared size of 4, a count field of 10 reads 4 elements and one of -1 reads
        // none.
        n = std::clamp<long>(count, 0, a->size);
    }
    const size_t size = FieldSize(a->type);
    std::vector<t_atom> values(static_cast<size_t>(std::max<long>(n, 1)));
    // Elements lie one stride apart: in a float32 array at offset 64, element 2 is read at 64 + 2
    // * 4 = 72.
    for (long i = 0; i < n; ++i) ReadField(base + a->offset + i * size, a->type, &values[i]);
    return Deliver(values.data(), n, argc, argv);
}

// The steps run in a fixed order: permission, kind of atoms, clip range, then setter or field,
// then notification. A refusal at any step leaves the field as it was. fromUser is true for values
// from box arguments and dictionaries, false for calls from code.
t_max_err maxhost::AttrSet(void* x, AttrRec* a, long argc, const t_atom* argv, bool fromUser)
{
    t_object* o = static_cast<t_object*>(x);
    if (argc < 0 || (argc > 0 && !argv)) return MAX_ERR_INVALID_PTR;
    // ATTR_SET_OPAQUE closes the attribute to everyone, ATTR_SET_OPAQUE_USER only to box text and
    // dictionaries, so the external's own code can still set it. Only the user gets a console
    // line; code gets just the error.
    if ((a->flags & ATTR_SET_OPAQUE) || (fromUser && (a->flags & ATTR_SET_OPAQUE_USER))) {
        if (fromUser) object_error(o, "attribute %s is not settable", a->name->s_name);
        return MAX_ERR_GENERIC;
    }
    if (IsNumericType(a->type) && (a->clip || !a->set)) {
        // A word where a number belongs would be read as 0, past the clip
        // filter and below any minimum: refused, the value stays. Setters
        // of their own without a range may take keywords and check them.
        for (long i = 0; i < argc; ++i) {
            if (argv[i].a_type != A_LONG && argv[i].a_type != A_FLOAT) {
                object_error(o, "bad value for attribute %s", a->name->s_name);
                return MAX_ERR_GENERIC;
            }
        }
    }
    // Works on a copy, as clipping changes the atoms and the setter takes a pointer it may write
    // through, while the caller's atoms are const.
    std::vector<t_atom> values(argv, argv + argc);
    if (a->clip) {
        t_common_symbols_table* cs = common_symbols_gettable();
        const bool floatType = a->type == cs->s_float32 || a->type == cs->s_float64;
        for (t_atom& v : values) {
            if (v.a_type == A_LONG) {
                // Long atoms are clipped as doubles because the limits are doubles. With a range
                // of 0 to 10, 12 becomes 10 and stays a long, as 10 has no fraction.
                double d = static_cast<double>(v.a_w.w_long);
                if (a->usemin && d < a->min) d = a->min;
                if (a->usemax && d > a->max) d = a->max;
                if (floatType && d != std::trunc(d)) {
                    // An integer typed into a float attribute clips to a
                    // fractional limit (0 into 0.1 .. 10): kept whole, not
                    // truncated back below the range.
                    atom_setfloat(&v, d);
                } else {
                    v.a_w.w_long = static_cast<t_atom_long>(d);
                }
            } else if (v.a_type == A_FLOAT) {
                if (a->usemin && v.a_w.w_float < a->min) v.a_w.w_float = a->min;
                if (a->usemax && v.a_w.w_float > a->max) v.a_w.w_float = a->max;
            }
        }
    }
    t_max_err err = MAX_ERR_NONE;
    // A setter replaces the store completely: even if the attribute has a field, nothing is
    // written here, so the setter must do it. It receives the clipped values, and a null pointer
    // when there are none.
    if (a->set) {
        using set_t = t_max_err (*)(t_object*, t_object*, long, t_atom*);
        err = reinterpret_cast<set_t>(reinterpret_cast<void (*)()>(a->set))(
            o, &a->ob, static_cast<long>(values.size()), values.empty() ? nullptr : values.data());
    } else if (a->hasStorage) {
        char* base = static_cast<char*>(x);
        const size_t size = FieldSize(a->type);
        if (a->isArray) {
            // Values beyond the declared size are dropped. With a size of 4, a list of 6 writes 4
            // and sets the count to 4; a list of 2 writes 2 and sets the count to 2, leaving the
            // later elements unchanged but outside the count. An empty list sets the count to 0.
            const long n = std::min<long>(static_cast<long>(values.size()), a->size);
            for (long i = 0; i < n; ++i) WriteField(base + a->offset + i * size, a->type, values[i]);
            __atomic_store_n(reinterpret_cast<long*>(base + a->offsetcount), n, __ATOMIC_RELAXED);
        } else if (!values.empty()) {
            // A single value takes the first atom and ignores the rest. An empty list leaves the
            // field alone, yet still ends in success and a notification.
            WriteField(base + a->offset, a->type, values[0]);
        }
    } else {
        return MAX_ERR_GENERIC;
    }
    // Notifies only after the value is in place, so a client that reads the attribute back sees
    // the new one. A setter that returns an error suppresses the notification.
    if (err == MAX_ERR_NONE) {
        object_notify(x, common_symbols_gettable()->s_attr_modified, &a->ob);
    }
    return err;
}

extern "C" t_object* object_attr_get(void* x, t_symbol* attrname)
{
    AttrRec* a = FindAttr(x, attrname);
    return a ? &a->ob : nullptr;
}

// Lists real names, not aliases: first the class's in declaration order, then the object's own.
// Both outputs are cleared before x is checked, so they are defined even on most errors. The array
// comes from sysmem_newptr and goes to the caller; the symbols in it are not copied.
extern "C" t_max_err object_attr_getnames(void* x, long* argc, t_symbol*** argv)
{
    if (!argc || !argv) return MAX_ERR_INVALID_PTR;
    *argc = 0;
    *argv = nullptr;
    if (!IsAlive(x) || IsAttr(x)) return MAX_ERR_INVALID_PTR;
    t_object* o = static_cast<t_object*>(x);
    std::vector<t_symbol*> names;
    for (AttrRec* a : o->o_class->c_host->attrs) names.push_back(a->name);
    if (o->o_host) {
        for (AttrRec* a : o->o_host->instanceAttrs) {
            // An instance attribute that hides a class attribute of the same name is listed once.
            if (std::find(names.begin(), names.end(), a->name) == names.end()) names.push_back(a->name);
        }
    }
    *argv = static_cast<t_symbol**>(sysmem_newptr(static_cast<long>(sizeof(t_symbol*) * std::max<size_t>(names.size(), 1))));
    if (!*argv) return MAX_ERR_OUT_OF_MEM;
    std::copy(names.begin(), names.end(), *argv);
    *argc = static_cast<long>(names.size());
    return MAX_ERR_NONE;
}

extern "C" void symbolarray_sort(long ac, t_symbol** av)
{
    if (ac <= 1 || !av) return;
    // The order is by byte, so capitals come before small letters: "Zoom" sorts ahead of "freq".
    std::stable_sort(av, av + ac, [](t_symbol* a, t_symbol* b) { return std::strcmp(a->s_name, b->s_name) < 0; });
}

// Serves two kinds of x. For an attribute record s names a property, for another object it names
// an attribute. Only ATTR_GET_OPAQUE blocks the read; the user-only flag is just reported by
// object_attr_usercanget.
extern "C" t_max_err object_attr_getvalueof(void* x, t_symbol* s, long* argc, t_atom** argv)
{
    if (!argc || !argv || !s) return MAX_ERR_INVALID_PTR;
    if (!IsAlive(x)) return MAX_ERR_INVALID_PTR;
    if (AttrRec* a = AsAttr(x)) {
        // A property never set reads as an empty value.
        auto found = FindProp(a, s);
        if (found == a->props.end()) return Deliver(nullptr, 0, argc, argv);
        return Deliver(found->second.data(), static_cast<long>(found->second.size()), argc, argv);
    }
    AttrRec* a = FindAttr(x, s);
    if (!a) return MAX_ERR_GENERIC;
    if (a->flags & ATTR_GET_OPAQUE) return MAX_ERR_GENERIC;
    return AttrGet(x, a, argc, argv);
}

// On an attribute record this stores a property as given, without the type conversion or alias
// registration of AddProperty. On other objects it goes through AttrSet as a call from code, so
// attributes closed only to the user can be set.
extern "C" t_max_err object_attr_setvalueof(void* x, t_symbol* s, long argc, t_atom* argv)
{
    if (!IsAlive(x) || !s) return MAX_ERR_INVALID_PTR;
    if (AttrRec* a = AsAttr(x)) {
        if (argc < 0 || (argc > 0 && !argv)) return MAX_ERR_INVALID_PTR;
        SetProp(a, s, std::vector<t_atom>(argv, argv + argc));
        return MAX_ERR_NONE;
    }
    AttrRec* a = FindAttr(x, s);
    if (!a) return MAX_ERR_GENERIC;
    return AttrSet(x, a, argc, argv, false);
}

extern "C" t_max_err object_attr_setlong(void* x, t_symbol* s, t_atom_long c)
{
    t_atom a;
    atom_setlong(&a, c);
    return object_attr_setvalueof(x, s, 1, &a);
}

extern "C" t_max_err object_attr_setfloat(void* x, t_symbol* s, double c)
{
    t_atom a;
    atom_setfloat(&a, c);
    return object_attr_setvalueof(x, s, 1, &a);
}

// A symbol sent to a numeric attribute is refused by AttrSet, except when the attribute has a
// setter and no clip range.
extern "C" t_max_err object_attr_setsym(void* x, t_symbol* s, t_symbol* c)
{
    t_atom a;
    atom_setsym(&a, c);
    return object_attr_setvalueof(x, s, 1, &a);
}

extern "C" t_max_err object_attr_setlong_array(void* x, t_symbol* s, long count, const t_atom_long* vals)
{
    // A count of 0 is allowed and vals may then be null; on an array attribute without a setter it
    // empties the array.
    if (count < 0 || (count > 0 && !vals)) return MAX_ERR_INVALID_PTR;
    std::vector<t_atom> atoms(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i) atom_setlong(&atoms[i], vals[i]);
    return object_attr_setvalueof(x, s, count, atoms.data());
}

extern "C" t_max_err object_attr_setfloat_array(void* x, t_symbol* s, long count, const float* vals)
{
    if (count < 0 || (count > 0 && !vals)) return MAX_ERR_INVALID_PTR;
    std::vector<t_atom> atoms(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i) atom_setfloat(&atoms[i], vals[i]);
    return object_attr_setvalueof(x, s, count, atoms.data());
}

namespace {

// Starting from a count of 0 and a null pointer asks for a newly allocated block, so values of any
// length arrive whole. They are copied out and the block is freed here, which spares the typed
// getters below from handling it.
bool GetAll(void* x, t_symbol* s, std::vector<t_atom>& out)
{
    long ac = 0;
    t_atom* av = nullptr;
    if (object_attr_getvalueof(x, s, &ac, &av) != MAX_ERR_NONE) return false;
    out.assign(av, av + ac);
    sysmem_freeptr(av);
    return true;
}

}  // namespace

// Gives the first value, or 0 when the attribute is missing, unreadable or empty. A caller who
// must tell these from a real 0 has to use object_attr_getvalueof.
extern "C" t_atom_long object_attr_getlong(void* x, t_symbol* s)
{
    std::vector<t_atom> v;
    return GetAll(x, s, v) && !v.empty() ? atom_getlong(&v[0]) : 0;
}

extern "C" t_atom_float object_attr_getfloat(void* x, t_symbol* s)
{
    std::vector<t_atom> v;
    return GetAll(x, s, v) && !v.empty() ? atom_getfloat(&v[0]) : 0;
}

extern "C" t_symbol* object_attr_getsym(void* x, t_symbol* s)
{
    std::vector<t_atom> v;
    return GetAll(x, s, v) && !v.empty() ? atom_getsym(&v[0]) : gensym("");
}

extern "C" long object_attr_getlong_array(void* x, t_symbol* s, long max, t_atom_long* vals)
{
    std::vector<t_atom> v;
    if (max <= 0 || !vals || !GetAll(x, s, v)) return 0;
    // Returns how many values were written, never more than max. Of 3 values with max 2, the first
    // 2 are written; with fewer values than max, the rest of vals stays untouched.
    const long n = std::min<long>(max, static_cast<long>(v.size()));
    for (long i = 0; i < n; ++i) vals[i] = atom_getlong(&v[i]);
    return n;
}

extern "C" long object_attr_getfloat_array(void* x, t_symbol* s, long max, float* vals)
{
    std::vector<t_atom> v;
    if (max <= 0 || !vals || !GetAll(x, s, v)) return 0;
    const long n = std::min<long>(max, static_cast<long>(v.size()));
    for (long i = 0; i < n; ++i) vals[i] = static_cast<float>(atom_getfloat(&v[i]));
    return n;
}

extern "C" long object_attr_usercanset(void* x, t_symbol* s)
{
    AttrRec* a = FindAttr(x, s);
    // An unknown attribute answers 0, the same as a closed one.
    return a && !(a->flags & (ATTR_SET_OPAQUE | ATTR_SET_OPAQUE_USER));
}

extern "C" long object_attr_usercanget(void* x, t_symbol* s)
{
    AttrRec* a = FindAttr(x, s);
    return a && !(a->flags & (ATTR_GET_OPAQUE | ATTR_GET_OPAQUE_USER));
}

// ----------------------------------------------------------- dictionaries ---
struct t_dictionary {
    // The header must stay the first member: objects are passed as t_object pointers and cast to
    // t_dictionary and back.
    t_object ob;
    std::vector<std::pair<t_symbol*, std::vector<t_atom>>> entries;  // insertion order
};

namespace {

t_class* DictionaryClass()
{
    // The static initialiser runs once, so the free routine is registered before the first
    // dictionary exists. It deletes through the real type, which is what releases the entries.
    static t_class* c = [] {
        t_class* k = InternalClass("dictionary");
        InternalFreeHooks()[k] = [](t_object* o) { delete reinterpret_cast<t_dictionary*>(o); };
        return k;
    }();
    return c;
}

bool IsDictionary(void* p)
{
    // Liveness is tested first, since the class is read through the pointer.
    return IsAlive(p) && static_cast<t_object*>(p)->o_class == DictionaryClass();
}

}  // namespace

extern "C" t_dictionary* dictionary_new(void)
{
    auto* d = new t_dictionary;
    MarkInternalAlive(d->ob, DictionaryClass());
    return d;
}

extern "C" t_max_err dictionary_appendatoms(t_dictionary* d, t_symbol* key, long argc, t_atom* argv)
{
    if (!IsDictionary(d) || !key || argc < 0 || (argc > 0 && !argv)) return MAX_ERR_INVALID_PTR;
    for (auto& e : d->entries) {
        // A key that already exists gets new values but keeps its place, so keys stay unique and
        // the order remains that of first insertion.
        if (e.first == key) {
            e.second.assign(argv, argv + argc);
            return MAX_ERR_NONE;
        }
    }
    d->entries.emplace_back(key, std::vector<t_atom>(argv, argv + argc));
    return MAX_ERR_NONE;
}

// Unlike the attribute getters this lends the dictionary's own atoms: the caller must not free
// them, and the pointer holds only until the entry is changed or deleted. A missing key gives 0
// and null along with the error.
extern "C" t_max_err dictionary_getatoms(t_dictionary* d, t_symbol* key, long* argc, t_atom** argv)
{
    if (!IsDictionary(d) || !argc || !argv) return MAX_ERR_INVALID_PTR;
    for (auto& e : d->entries) {
        if (e.first == key) {
            *argc = static_cast<long>(e.second.size());
            *argv = e.second.empty() ? nullptr : e.second.data();  // owned by the dictionary
            return MAX_ERR_NONE;
        }
    }
    *argc = 0;
    *argv = nullptr;
    return MAX_ERR_GENERIC;
}

extern "C" long dictionary_getentrycount(t_dictionary* d)
{
    return IsDictionary(d) ? static_cast<long>(d->entries.size()) : 0;
}

extern "C" long dictionary_hasentry(t_dictionary* d, t_symbol* key)
{
    if (!IsDictionary(d)) return 0;
    for (auto& e : d->entries) {
        if (e.first == key) return 1;
    }
    return 0;
}

// Returns a new array of the keys in insertion order, to be released with dictionary_freekeys.
// Room for at least one key is allocated, so an empty dictionary also yields a block.
extern "C" t_max_err dictionary_getkeys(t_dictionary* d, long* numkeys, t_symbol*** keys)
{
    if (!IsDictionary(d) || !numkeys || !keys) return MAX_ERR_INVALID_PTR;
    const size_t n = d->entries.size();
    *keys = static_cast<t_symbol**>(sysmem_newptr(static_cast<long>(sizeof(t_symbol*) * std::max<size_t>(n, 1))));
    if (!*keys) return MAX_ERR_OUT_OF_MEM;
    for (size_t i = 0; i < n; ++i) (*keys)[i] = d->entries[i].first;
    *numkeys = static_cast<long>(n);
    return MAX_ERR_NONE;
}

extern "C" void dictionary_freekeys(t_dictionary*, long, t_symbol** keys)
{
    if (keys) sysmem_freeptr(keys);
}

extern "C" t_max_err dictionary_deleteentry(t_dictionary* d, t_symbol* key)
{
    if (!IsDictionary(d)) return MAX_ERR_INVALID_PTR;
    for (auto it = d->entries.begin(); it != d->entries.end(); ++it) {
        if (it->first == key) {
            d->entries.erase(it);
            return MAX_ERR_NONE;
        }
    }
    return MAX_ERR_GENERIC;
}

// Only the last argument is looked at: a dictionary anywhere else in the list is not found, and
// null is returned.
extern "C" t_dictionary* object_dictionaryarg(long ac, t_atom* av)
{
    if (ac <= 0 || !av) return nullptr;
    const t_atom& last = av[ac - 1];
    if (last.a_type == A_OBJ && IsDictionary(last.a_w.w_obj)) {
        return reinterpret_cast<t_dictionary*>(last.a_w.w_obj);
    }
    return nullptr;
}

namespace {
// "@ numoutputs 2" (a blank after the @) names no attribute: "no attribute " said nothing.
void NoAttribute(void* x, t_symbol* name)
{
    if (name->s_name[0]) {
        object_error(static_cast<t_object*>(x), "no attribute %s", name->s_name);
    } else {
        object_error(static_cast<t_object*>(x), "an @ without an attribute name after it (write @name values)");
    }
}
}  // namespace

// Applies each entry as a user setting, in insertion order. An unknown name is reported and
// skipped, and a value AttrSet refuses does not stop the rest, so MAX_ERR_NONE means only that the
// dictionary was worked through.
extern "C" t_max_err attr_dictionary_process(void* x, t_dictionary* d)
{
    if (!IsAlive(x) || !IsDictionary(d)) return MAX_ERR_INVALID_PTR;
    for (auto& e : d->entries) {
        AttrRec* a = FindAttr(x, e.first);
        if (!a) {
            NoAttribute(x, e.first);
            continue;
        }
        AttrSet(x, a, static_cast<long>(e.second.size()), e.second.data(), true);
    }
    return MAX_ERR_NONE;
}

// Index of the first word starting with @, which is also the number of plain arguments before it.
// "440 0.5 @mode 1" gives 2; without any such word the result is ac.
extern "C" long attr_args_offset(short ac, t_atom* av)
{
    for (long i = 0; i < ac; ++i) {
        if (av[i].a_type == A_SYM && av[i].a_w.w_sym && av[i].a_w.w_sym->s_name[0] == '@') return i;
    }
    return ac;
}

namespace maxhost {
// "@name values" pairs in order; atoms before the first pair are skipped.
std::vector<std::pair<t_symbol*, std::vector<t_atom>>> AttributePairs(long ac, const t_atom* av)
{
    std::vector<std::pair<t_symbol*, std::vector<t_atom>>> pairs;
    for (long i = 0; i < ac; ++i) {
        const t_atom& a = av[i];
        // Only a symbol can start a pair, so negative numbers and other atoms are always values.
        const bool isKey = a.a_type == A_SYM && a.a_w.w_sym && a.a_w.w_sym->s_name[0] == '@';
        if (isKey) {
            // The name is stored without its @. "440 @freq 1 2 @on" gives freq with 1 and 2, then
            // on with no values; the 440 belongs to no pair. A repeated name makes a second pair,
            // so the later one is applied last.
            pairs.emplace_back(gensym(a.a_w.w_sym->s_name + 1), std::vector<t_atom>());
        } else if (!pairs.empty()) {
            pairs.back().second.push_back(a);
        }
    }
    return pairs;
}
}  // namespace maxhost

extern "C" void attr_args_process(void* x, short ac, t_atom* av)
{
    if (!IsAlive(x) || ac <= 0 || !av) return;
    // The pairs are applied one by one as user settings, each with its own console line on
    // failure; an unknown name or refused value does not keep the later pairs from being set.
    for (auto& pair : AttributePairs(ac, av)) {
        AttrRec* a = FindAttr(x, pair.first);
        if (!a) {
            NoAttribute(x, pair.first);
            continue;
        }
        AttrSet(x, a, static_cast<long>(pair.second.size()), pair.second.data(), true);
    }
}
