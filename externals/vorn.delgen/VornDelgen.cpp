// vorn.delgen: the room model's delay-set generator in a patch. Every change
// regenerates the set and sends "delays" with the delays in milliseconds.
#include "UtilityShared.h"

#include "maxapi/MaxApi.h"
#include "maxintegration/TarnoMax.h"
#include "room/VornDefaultParameters.h"
#include "room/VornDelgen.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Keeps a generator of delay times in step with the attributes of a box and sends its set as one
// list. An attribute change, or a minmax or minsum message, stores the values in the object, hands
// them to the generator and ends in Changed, which notifies the box and outputs; a bang sends the
// set as it stands. The generator's settings affect one another, so creation and the recall of a
// saved state each apply the attributes in a chosen sequence, with the count first.
constexpr long kMaxDelays = 64;

// The host addresses the object through header, so that member stays first. The numeric fields are
// what the host reads by offset as attributes; the delays themselves live in the generator.
struct vorn_delgen_t {
    t_object header;
    t_object* box;
    t_symbol* classdescription;
    t_symbol* externalversion;
    Vorn::Delgen* generator;
    void* outlet;
    t_int32 numdelays;
    float min;
    float max;
    // Milliseconds; 0 means that no sum was given, which vorn_delgen_setvalueof relies on to
    // choose its order.
    float sum;
    float distr;
};

t_class* vorn_delgen_class = nullptr;

// A NaN passes through both comparisons unchanged, so callers test for finite numbers first. With
// lo above hi the result would be hi.
float Clamp(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

void vorn_delgen_output_delays(vorn_delgen_t* x)
{
    if (!x->outlet || !x->generator) return;
    // The smallest of three counts: the attribute, what the generator holds and the room in atoms.
    // With numdelays 10 and a generator holding 8, eight atoms are sent and neither array is used
    // past its end.
    const long n = std::min<long>(std::min<long>(x->numdelays, x->generator->GetNumDelays()), kMaxDelays);
    float const* delays = x->generator->GetDelays();
    t_atom atoms[kMaxDelays];
    for (long i = 0; i < n; ++i) atom_setfloat(&atoms[i], delays[i]);
    outlet_anything(x->outlet, _tarnomax_common_symbols->s_delays, static_cast<short>(n), atoms);
}

// Comes last in each path that changes a value: the list is read from the generator here, so it
// must already hold the new settings.
void Changed(vorn_delgen_t* x)
{
    vornutility::NotifyBox(x->box);
    vorn_delgen_output_delays(x);
}

// One setter for the five attributes, told apart by name. Being a custom setter, it has to store
// the value in the field itself as well as pass it to the generator. Refused input returns before
// either is touched, so nothing is sent for it.
t_max_err vorn_delgen_set_attr(vorn_delgen_t* x, t_object* attr, long argc, t_atom* argv)
{
    if (argc < 1 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    if (!vornutility::CheckNumbers(&x->header, name, 1, argv)) return MAX_ERR_GENERIC;
    const float value = static_cast<float>(atom_getfloat(argv));
    // A number past the float range arrives as inf: the generator would keep it.
    if (!std::isfinite(value)) {
        object_error(&x->header, "bad value for attribute %s", name->s_name);
        return MAX_ERR_GENERIC;
    }
    if (name == _vorn_common_symbols->s_numdelays) {
        // Read again as an integer, so 3.7 becomes 3. The clip filter set at registration keeps
        // the count within 1 to kMaxDelays, which the cast to unsigned depends on.
        x->numdelays = static_cast<t_int32>(atom_getlong(argv));
        x->generator->SetNumDelays(static_cast<unsigned int>(x->numdelays));
    } else if (name == _tarnomax_common_symbols->s_min) {
        x->min = value;
        x->generator->SetMinimum(value);
    } else if (name == _tarnomax_common_symbols->s_max) {
        x->max = value;
        x->generator->SetMaximum(value);
    } else if (name == _vorn_common_symbols->s_sum) {
        x->sum = value;
        x->generator->SetSum(value);
    } else if (name == _vorn_common_symbols->s_distr) {
        // Clamped here too: the host clips an integer atom as an integer (0.1 -> 0).
        x->distr = Clamp(value, Vorn::Delgen::MinDistribution, Vorn::Delgen::MaxDistribution);
        x->generator->SetDistribution(x->distr);
    } else {
        object_error(&x->header, "unknown attribute %s", name->s_name);
        return MAX_ERR_GENERIC;
    }
    Changed(x);
    return MAX_ERR_NONE;
}

// The first three arguments as finite numbers, or false.
bool ThreeNumbers(long argc, t_atom* argv, float& a, float& b, float& c)
{
    // The count is tested first, so that the format check and the reads below stay inside argv.
    if (argc < 3 || !tarnomax::CheckAtomsFormat("nnn", argv, 3)) return false;
    a = static_cast<float>(atom_getfloat(&argv[0]));
    b = static_cast<float>(atom_getfloat(&argv[1]));
    c = static_cast<float>(atom_getfloat(&argv[2]));
    // NaN and infinity stop here, because the std::max and Clamp calls in the callers would let a
    // NaN by. The outputs may have been written even when the result is false.
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c);
}

// Takes three settings together, so the generator gets one call and the patch one list, where
// three attribute changes would send three.
void vorn_delgen_minmax(vorn_delgen_t* x, t_symbol*, long argc, t_atom* argv)
{
    float minimum, maximum, distribution;
    if (!ThreeNumbers(argc, argv, minimum, maximum, distribution)) {
        object_error(&x->header, "Unknown minmax arguments");
        return;
    }
    x->min = std::max(minimum, Vorn::Delgen::minMinimum);
    x->max = std::max(maximum, minimum);
    x->distr = Clamp(distribution, Vorn::Delgen::MinDistribution, Vorn::Delgen::MaxDistribution);
    x->generator->SetMinMax(x->min, x->max, x->distr);
    Changed(x);
}

// Works as minmax does, with a total in place of the upper bound: bad arguments change nothing,
// good ones give one generator call and one list.
void vorn_delgen_minsum(vorn_delgen_t* x, t_symbol*, long argc, t_atom* argv)
{
    float minimum, sum, distribution;
    if (!ThreeNumbers(argc, argv, minimum, sum, distribution)) {
        object_error(&x->header, "Unknown minsum arguments");
        return;
    }
    x->min = std::max(minimum, Vorn::Delgen::minMinimum);
    x->sum = std::max(sum, Vorn::Delgen::minSum);
    x->distr = Clamp(distribution, Vorn::Delgen::MinDistribution, Vorn::Delgen::MaxDistribution);
    x->generator->SetMinSum(x->min, x->sum, x->distr);
    Changed(x);
}

// The attributes in name order would each undo the one before: the count
// returns the distribution to 0.5, one bound is raised to the other as it
// stands, and a sum of 0 (never given) turns the set into 1 ms .. minimum.
// So the count goes first, both bounds twice, then the distribution, and
// the sum last only when one was given (above 0): it then sets the maximum.
t_max_err vorn_delgen_setvalueof(vorn_delgen_t* x, long count, t_atom* values)
{
    bool sumGiven = false;
    if (count > 0 && values) {
        // The state is a flat run of atoms without names. The sorted visible attributes, each with
        // its own atom count, give the layout, and p advances through it by those counts.
        std::vector<std::string> const names = tarnomax::GetSortedVisibleAttributes(&x->header);
        // A bad value among the bounds, once the others are in, would leave the
        // set on a bound of the passes before: refuse the whole state instead.
        if (count == tarnomax::GetNumberOfAtomsToStoreTheseAttributes(&x->header, names)) {
            // Looks at every atom before any is applied. A visible attribute holding a symbol
            // would fail here, so adding one to the class means changing this test.
            long p = 0;
            for (std::string const& name : names) {
                const long n = tarnomax::GetNumberOfAtomsNeededToStoreAttribute(&x->header, name);
                for (long i = 0; i < n && p < count; ++i, ++p) {
                    const t_atom* a = &values[p];
                    const bool number = atom_gettype(a) == A_FLOAT || atom_gettype(a) == A_LONG;
                    if (!number || !std::isfinite(static_cast<float>(atom_getfloat(a)))) {
                        object_error(&x->header, "bad value for attribute %s", name.c_str());
                        return MAX_ERR_GENERIC;
                    }
                }
            }
        }
        long p = 0;
        for (std::string const& name : names) {
            const long n = tarnomax::GetNumberOfAtomsNeededToStoreAttribute(&x->header, name);
            // Finds sum by skipping the atoms of the names before it. If only distr, max, min and
            // numdelays came first, with one atom each, p would be 4.
            if (name == "sum" && n == 1 && p < count) {
                const t_atom* a = &values[p];
                sumGiven = (atom_gettype(a) == A_FLOAT || atom_gettype(a) == A_LONG) && atom_getfloat(a) > 0.0;
                break;
            }
            p += n;
        }
    }
    // min stands on both sides of max. Going from 20..40 to 50..80, the first min may collide with
    // the old 40; once max is 80, the second min sets 50 without disturbing it.
    static std::vector<std::string> const boundsInForce = {"numdelays", "sum", "min", "max", "min", "distr"};
    static std::vector<std::string> const sumInForce = {"numdelays", "max", "min", "max", "min", "distr", "sum"};
    return tarnomax::SetValueOfSettingLast(&x->header, count, values, sumGiven ? sumInForce : boundsInForce);
}

t_max_err vorn_delgen_recallpreset(vorn_delgen_t* x, t_symbol*, short count, t_atom* values)
{
    return vorn_delgen_setvalueof(x, count, values);
}

void vorn_delgen_assist(vorn_delgen_t*, void*, long kind, long, char* text)
{
    std::snprintf(text, 256, "%s", kind == ASSIST_INLET ? "in" : "delay list");
}

void vorn_delgen_free(vorn_delgen_t* x)
{
    delete x->generator;
    x->generator = nullptr;
}

// The order is generator, outlet, arguments: applying an argument runs the setter, which uses the
// generator without a null test.
void* vorn_delgen_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_delgen_t*>(object_alloc(vorn_delgen_class));
    if (!x) return nullptr;
    x->box = gensym("#B")->s_thing;
    vornutility::SetClassInfo(&x->classdescription, &x->externalversion, "Generates a distribution of delays");
    // An exception must not leave this function, since the host calls it through a plain function
    // pointer.
    try {
        x->generator = new Vorn::Delgen(8, Vorn::Delgen::DefaultMinimum, Vorn::Delgen::DefaultMaximum,
                                        Vorn::Delgen::DefaultDistribution);
    } catch (...) {
        object_error(&x->header, "couldnt create object");
        object_free(x);
        return nullptr;
    }
    x->outlet = outlet_new(x, nullptr);
    // The count first: it returns the generator's distribution to 0.5.
    if (!vornutility::ApplyBoxArguments(&x->header, argc, argv, {"numdelays", "min", "max", "sum", "distr"})) {
        object_free(x);
        return nullptr;
    }
    return x;
}

// Registers one float attribute with its setter, limits and texts. lo is always enforced; hi
// counts only with clipHigh, which is why callers without an upper limit can pass 0.
void AddFloat(t_class* c, const char* name, long offset, const char* order, const char* label, double lo,
              bool clipHigh, double hi, const char* def)
{
    t_symbol* f32 = gensym("float32");
    t_object* a = attr_offset_new(name, f32, 0, nullptr, (method)vorn_delgen_set_attr, offset);
    attr_addfilter_clip(a, lo, hi, 1, clipHigh ? 1 : 0);
    class_addattr(c, a);
    vornutility::AddProperty(c, name, "order", gensym("symbol"), order);
    vornutility::AddText(c, name, "label", label);
    // sum passes null and so gets no default, as 0 has to keep meaning that none was given.
    if (def) vornutility::AddProperty(c, name, "default", f32, def);
    char bound[64];
    std::snprintf(bound, sizeof bound, "%f", lo);
    vornutility::AddProperty(c, name, "minvalue", f32, bound);
    if (clipHigh) {
        std::snprintf(bound, sizeof bound, "%f", hi);
        vornutility::AddProperty(c, name, "maxvalue", f32, bound);
    }
}

}  // namespace

// The symbol tables are filled first because the setter compares names against them. numdelays is
// clipped to kMaxDelays, the size of the atom buffer in vorn_delgen_output_delays; its maxvalue
// text is a separate literal that has to follow if the constant changes.
VORN_EXT_MAIN
{
    (void)r;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    t_class* c = class_new("vorn.delgen", (method)vorn_delgen_new, (method)vorn_delgen_free, sizeof(vorn_delgen_t),
                           nullptr, A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    vorn_delgen_class = c;
    tarnomax::class_addstandardmessages(c, false, false);
    class_addmethod(c, (method)vorn_delgen_setvalueof, "setvalueof", A_CANT, 0);
    class_addmethod(c, (method)vorn_delgen_recallpreset, "recallpreset", A_GIMME, 0);
    class_addmethod(c, (method)vorn_delgen_output_delays, "bang", 0);
    class_addmethod(c, (method)vorn_delgen_minmax, "minmax", A_GIMME, 0);
    class_addmethod(c, (method)vorn_delgen_minsum, "minsum", A_GIMME, 0);
    class_addmethod(c, (method)vorn_delgen_assist, "assist", A_CANT, 0);
    vornutility::AddClassInfoAttributes(c, offsetof(vorn_delgen_t, classdescription),
                                        offsetof(vorn_delgen_t, externalversion), "Generates a distribution of delays");
    t_symbol* lng = gensym("long");
    t_object* a = attr_offset_new("numdelays", lng, 0, nullptr, (method)vorn_delgen_set_attr,
                                  offsetof(vorn_delgen_t, numdelays));
    attr_addfilter_clip(a, 1, kMaxDelays, 1, 1);
    class_addattr(c, a);
    vornutility::AddProperty(c, "numdelays", "order", gensym("symbol"), "1");
    vornutility::AddText(c, "numdelays", "label", "number of delays");
    vornutility::AddProperty(c, "numdelays", "default", lng, "8");
    vornutility::AddProperty(c, "numdelays", "minvalue", lng, "1.000000");
    vornutility::AddProperty(c, "numdelays", "maxvalue", lng, "64.000000");
    AddFloat(c, "min", offsetof(vorn_delgen_t, min), "2", "minimum delay", Vorn::Delgen::minMinimum, false, 0,
             "20.000000");
    vornutility::AddText(c, "min", "units", "msec");
    AddFloat(c, "max", offsetof(vorn_delgen_t, max), "3", "maximum delay", Vorn::Delgen::minMaximum, false, 0,
             "40.000000");
    vornutility::AddText(c, "max", "units", "msec");
    AddFloat(c, "sum", offsetof(vorn_delgen_t, sum), "4", "sum of delays", Vorn::Delgen::minSum, false, 0, nullptr);
    vornutility::AddText(c, "sum", "units", "msec");
    char def[64];
    std::snprintf(def, sizeof def, "%f", static_cast<double>(Vorn::Delgen::DefaultDistribution));
    AddFloat(c, "distr", offsetof(vorn_delgen_t, distr), "5", "centroid of distribution", Vorn::Delgen::MinDistribution,
             true, Vorn::Delgen::MaxDistribution, def);
    class_register(gensym("box"), c);
}
