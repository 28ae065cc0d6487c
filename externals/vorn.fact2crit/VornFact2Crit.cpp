// vorn.fact2crit: the room model's perceptual factors to acoustical criteria
// and back. Setting `fact` or `crit` converts and sends both sets.
#include "UtilityShared.h"

#include "maxapi/MaxApi.h"
#include "maxintegration/TarnoMax.h"
#include "room/VornRuzo.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace {

// The length of either set. The format strings of nine n's, the nine constructor arguments and the
// default texts all depend on it and have to change with it.
constexpr long kNumValues = 9;

// Holds the last result of both directions. The converter in ruzo is the source of the values;
// fact and crit are copies of it that the attributes read, with their count fields beside them.
struct vorn_fact2crit_t {
    t_object header;
    t_object* box;
    t_symbol* classdescription;
    t_symbol* externalversion;
    Vorn::Ruzo* ruzo;
    void* outlet;
    float fact[kNumValues];
    long factcount;
    float crit[kNumValues];
    long critcount;
};

t_class* fact2crit_class = nullptr;

// Fixes the order of the factors in lists, messages and the attribute. It has to match the
// argument order of the PerceptualFactors constructor as used in the setter, or a set read out and
// sent back would land in other fields.
void ToArray(Vorn::PerceptualFactors const& f, float* v)
{
    const float values[kNumValues] = {f.sourcePresence, f.sourceWarmth, f.sourceBrillance,
                                      f.roomPresence,   f.runningReverberance, f.envelopment,
                                      f.roomReverberance, f.heaviness,  f.liveness};
    for (long i = 0; i < kNumValues; ++i) v[i] = values[i];
}

// The same contract for the criteria. The two orders run in parallel except for the middle
// entries: positions 4, 5 and 6 are reverberance, envelopment and room reverberance on one side,
// and early decay time, source width and decay time on the other.
void ToArray(Vorn::AcousticalCriteria const& c, float* v)
{
    const float values[kNumValues] = {c.sourcePresence, c.sourceWarmth, c.sourceBrillance,
                                      c.roomPresence,   c.earlyDecayTime, c.apparentSourceWidth,
                                      c.decayTime,      c.heaviness,    c.liveness};
    for (long i = 0; i < kNumValues; ++i) v[i] = values[i];
}

void SendValues(void* outlet, t_symbol* selector, float const* values)
{
    t_atom atoms[kNumValues];
    for (long i = 0; i < kNumValues; ++i) atom_setfloat(&atoms[i], values[i]);
    outlet_anything(outlet, selector, kNumValues, atoms);
}

// Reads both sets back from the converter, stores them and sends fact before crit. As it changes
// nothing in the converter, it also serves as the bang method, which simply repeats the current
// pair.
void fact2crit_output(vorn_fact2crit_t* x)
{
    Vorn::PerceptualFactors f;
    Vorn::AcousticalCriteria c;
    x->ruzo->GetPerceptualFactors(f);
    x->ruzo->GetAcousticalCriteria(c);
    // The arrays take what the converter reports, not what was set, so a value the converter has
    // bounded shows up bounded in the attribute as well.
    ToArray(f, x->fact);
    ToArray(c, x->crit);
    // Both counts become nine together, since setting either side yields a complete pair.
    x->factcount = x->critcount = kNumValues;
    if (!x->outlet) return;
    SendValues(x->outlet, _vorn_common_symbols->s_fact, x->fact);
    SendValues(x->outlet, _vorn_common_symbols->s_crit, x->crit);
}

// Setter for both attributes. A valid list goes into the converter on its own side, and
// fact2crit_output then refreshes both arrays and sends them. A refused list touches neither the
// converter nor the arrays.
t_max_err fact2crit_attr_set(vorn_fact2crit_t* x, t_object* attr, long argc, t_atom* argv)
{
    if (argc < 1 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    const bool isFact = name == _vorn_common_symbols->s_fact;
    if (!isFact && name != _vorn_common_symbols->s_crit) {
        object_error(&x->header, "unknown attribute %s", name->s_name);
        return MAX_ERR_GENERIC;
    }
    // Exactly nine numbers are required: a shorter list is not filled up and a longer one is not
    // cut.
    if (argc != kNumValues || !tarnomax::CheckAtomsFormat("nnnnnnnnn", argv, kNumValues)) {
        object_error(&x->header, isFact ? "invalid fact parameters" : "invalid crit parameters");
        return MAX_ERR_GENERIC;
    }
    // Converted into a local array first, so that the finiteness test can still refuse the list
    // with the stored set intact.
    float v[kNumValues];
    for (long i = 0; i < kNumValues; ++i) v[i] = static_cast<float>(atom_getfloat(&argv[i]));
    // A number past the float range arrives as inf and would come out as NaN.
    if (!std::all_of(v, v + kNumValues, [](float f) { return std::isfinite(f); })) {
        object_error(&x->header, isFact ? "invalid fact parameters" : "invalid crit parameters");
        return MAX_ERR_GENERIC;
    }
    if (isFact) {
        for (long i = 0; i < kNumValues; ++i) x->fact[i] = v[i];
        x->ruzo->SetPerceptualFactors(Vorn::PerceptualFactors(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]));
    } else {
        for (long i = 0; i < kNumValues; ++i) x->crit[i] = v[i];
        x->ruzo->SetAcousticalCriteria(Vorn::AcousticalCriteria(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]));
    }
    // This replaces the array just written with the converter's own values and fills in the other
    // side.
    fact2crit_output(x);
    vornutility::NotifyBox(x->box);
    return MAX_ERR_NONE;
}

// A stored pair is the operator's: the given set and the conversion of it.
// Converting back need not return the given set (the factors are bounded),
// so the set that reproduces the other one is applied last.
t_max_err fact2crit_setvalueof(vorn_fact2crit_t* x, long count, t_atom* values)
{
    // Decides which set the restore applies last. It stays false, meaning fact last, unless both
    // sets are found and the stored factors do not convert to the stored criteria.
    bool criteriaLast = false;
    float stored[2][kNumValues];  // crit, fact
    bool found[2] = {false, false};
    if (count > 0 && values) {
        // Position in the flat list of stored atoms. The attributes lie one after another in the
        // order of the sorted names, so each one's size must be added even if it is of no interest
        // here; an attribute of 2 atoms in front moves the next one to position 2.
        long p = 0;
        for (std::string const& name : tarnomax::GetSortedVisibleAttributes(&x->header)) {
            const long n = tarnomax::GetNumberOfAtomsNeededToStoreAttribute(&x->header, name);
            const int which = name == "crit" ? 0 : name == "fact" ? 1 : -1;
            // The bound on p + n keeps the check and the copy inside the given atoms when the
            // stored list is shorter than the present attributes need.
            if (which >= 0 && n == kNumValues && p + n <= count &&
                tarnomax::CheckAtomsFormat("nnnnnnnnn", values + p, kNumValues)) {
                for (long i = 0; i < kNumValues; ++i) stored[which][i] = static_cast<float>(atom_getfloat(values + p + i));
                found[which] = true;
            }
            p += n;
        }
    }
    if (found[0] && found[1]) {
        float const* f = stored[1];
        // The test conversion runs on a converter of its own, so the object's state stays
        // untouched and nothing is sent while the order is being decided.
        Vorn::Ruzo trial;
        trial.SetPerceptualFactors(Vorn::PerceptualFactors(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]));
        Vorn::AcousticalCriteria c;
        trial.GetAcousticalCriteria(c);
        float converted[kNumValues];
        ToArray(c, converted);
        // An exact comparison. If the stored factors give exactly the stored criteria, applying
        // fact last brings back both. If one value differs, the criteria were the given set, and
        // they go last so that they are not overwritten by a conversion.
        criteriaLast = !std::equal(converted, converted + kNumValues, stored[0]);
    }
    static std::vector<std::string> const factLast = {"fact"};
    static std::vector<std::string> const critLast = {"crit"};
    return tarnomax::SetValueOfSettingLast(&x->header, count, values, criteriaLast ? critLast : factLast);
}

// A preset recall needs the same decision about the order, so it takes the same path.
t_max_err fact2crit_recallpreset(vorn_fact2crit_t* x, t_symbol*, short count, t_atom* values)
{
    return fact2crit_setvalueof(x, count, values);
}

void fact2crit_assist(vorn_fact2crit_t*, void*, long, long, char* text)
{
    std::snprintf(text, 256, "fact crit low");
}

// Also runs for an object whose converter could not be created; ruzo is null then and the delete
// does nothing.
void fact2crit_free(vorn_fact2crit_t* x)
{
    delete x->ruzo;
    x->ruzo = nullptr;
}

// The converter and the outlet are made before the dictionary is applied, because applying it
// calls the setter, which converts at once and sends the result.
void* fact2crit_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_fact2crit_t*>(object_alloc(fact2crit_class));
    if (!x) return nullptr;
    // A C++ exception must not travel into the host's C code, so a failed construction ends here
    // as an error message and a null object.
    try {
        x->ruzo = new Vorn::Ruzo();
    } catch (...) {
        object_error(&x->header, "couldnt create object");
        object_free(x);
        return nullptr;
    }
    x->box = gensym("#B")->s_thing;
    vornutility::SetClassInfo(&x->classdescription, &x->externalversion,
                              "Converts perceptual factors to acoustical criteria (and vice versa)");
    x->outlet = outlet_new(x, nullptr);
    t_dictionary* d = vornutility::BoxDictionary(&x->header, argc, argv);
    if (!d) {
        object_free(x);
        return nullptr;
    }
    // The set the box gives goes last, so a default of the other cannot replace it.
    if (dictionary_hasentry(d, _vorn_common_symbols->s_crit) && !dictionary_hasentry(d, _vorn_common_symbols->s_fact)) {
        vornutility::ApplyDictionary(&x->header, d, {"fact", "crit"});
    } else {
        // Taken when the box gives fact, alone or together with crit, and also when it gives
        // neither. With both present, the factors therefore decide and the criteria follow from
        // them.
        vornutility::ApplyDictionary(&x->header, d, {"crit", "fact"});
    }
    return x;
}

// Registers one nine-element float attribute with the shared setter. The count offset tells it
// which field holds its current length, and the default is passed as text, nine values separated
// by spaces.
void AddArray(t_class* c, const char* name, long offset, long countOffset, const char* label, const char* def)
{
    t_symbol* f32 = gensym("float32");
    class_addattr(c, attr_offset_array_new(name, f32, kNumValues, 0, nullptr, (method)fact2crit_attr_set,
                                           countOffset, offset));
    vornutility::AddText(c, name, "label", label);
    vornutility::AddProperty(c, name, "default", f32, def);
}

}  // namespace

// The symbol tables must be filled before the class is used, as the setter and the output compare
// and send symbols from them. Both attributes share one setter, which tells them apart by name.
VORN_EXT_MAIN
{
    (void)r;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    t_class* c = class_new("vorn.fact2crit", (method)fact2crit_new, (method)fact2crit_free, sizeof(vorn_fact2crit_t),
                           nullptr, A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    fact2crit_class = c;
    tarnomax::class_addstandardmessages(c, false, false);
    class_addmethod(c, (method)fact2crit_setvalueof, "setvalueof", A_CANT, 0);
    class_addmethod(c, (method)fact2crit_recallpreset, "recallpreset", A_GIMME, 0);
    class_addmethod(c, (method)fact2crit_output, "bang", 0);
    class_addmethod(c, (method)fact2crit_assist, "assist", A_CANT, 0);
    vornutility::AddClassInfoAttributes(c, offsetof(vorn_fact2crit_t, classdescription),
                                        offsetof(vorn_fact2crit_t, externalversion),
                                        "Converts perceptual factors to acoustical criteria (and vice versa)");
    AddArray(c, "fact", offsetof(vorn_fact2crit_t, fact), offsetof(vorn_fact2crit_t, factcount), "perceptual factors",
             "90. 30. 30. 48. 34. 24. 65. 25. 35.");
    AddArray(c, "crit", offsetof(vorn_fact2crit_t, crit), offsetof(vorn_fact2crit_t, critcount), "acoustical criteria",
             "-10. 0. 0. -24. 1.097 -12.1 1.995 1. 0.5");
    class_register(gensym("box"), c);
}
