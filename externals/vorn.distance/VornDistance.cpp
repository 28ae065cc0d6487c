// vorn.distance: distance, propagation delay and angle (seen from the
// listener at the origin) between the positions given in its two inlets.
// The left inlet is hot.
#include "UtilityShared.h"

#include "maxapi/MaxApi.h"
#include "maxintegration/TarnoMax.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>

namespace {

// Holds two points, one per inlet, and derives a distance, a propagation delay and an angle from
// them. A source message replaces the point of its inlet and has Compute refresh all three
// results; a message in the left inlet then sends them, while one in the right inlet sends
// nothing. A new speed of sound also recomputes and sends, and a bang repeats the last results
// without computing.
constexpr unsigned int kMaxSources = 64;
// 180 divided by pi, for turning radians into degrees.
constexpr float kRadToDeg = 57.295776f;

struct vorn_distance_t {
    t_object header;
    t_object* box;
    t_symbol* classdescription;
    t_symbol* externalversion;
    void* proxy;
    long inlet;
    void* angleOutlet;
    void* distanceOutlet;
    void* delayOutlet;
    tarnomax::Point3 right;
    tarnomax::Point3 left;
    // Milliseconds per metre, 1000 / soundspeed: at 340 it is about 2.94, so 34 m gives 100 ms.
    // The soundspeed setter is the place that keeps it in step.
    float delayFactor;
    float soundspeed;
    float distance;
    float angle;
    float delay;
};

t_class* vorn_distance_class = nullptr;

void Compute(vorn_distance_t* x)
{
    const tarnomax::Point3& a = x->right;
    const tarnomax::Point3& b = x->left;
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    x->distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Written as a negated test so that infinity and NaN take the branch too. At the limit the sum
    // of squares is about 1e36, which still fits a float, whose largest value is about 3.4e38.
    if (!(x->distance <= 1e18f)) {
        // Squares past the float range: measured in double, and a distance
        // beyond the largest float is given as that float.
        const double wx = double(a.x) - b.x, wy = double(a.y) - b.y, wz = double(a.z) - b.z;
        x->distance = static_cast<float>(std::min(std::sqrt(wx * wx + wy * wy + wz * wz), double(FLT_MAX)));
    }
    // The product is formed in double and capped, since a large distance times a factor above 1
    // could pass the float range.
    x->delay = static_cast<float>(std::min(double(x->distance) * x->delayFactor, double(FLT_MAX)));
    // In double: in single precision equal directions give a cosine just
    // below 1 and an angle of a few hundredths of a degree.
    const double ax = a.x, ay = a.y, az = a.z, bx = b.x, by = b.y, bz = b.z;
    const double na = std::sqrt(ax * ax + ay * ay + az * az), nb = std::sqrt(bx * bx + by * by + bz * bz);
    double angle = 0;
    if (na != 0 && nb != 0) {
        // Rounding can put the quotient slightly outside -1..1, where acos gives NaN, hence the
        // clamp. For (1,0,0) and (0,1,0) the cosine is 0 and the angle 90.
        const double c = std::min(1.0, std::max(-1.0, (ax * bx + ay * by + az * bz) / (na * nb)));
        angle = std::fabs(std::acos(c)) * kRadToDeg;
    } else if (na != 0) {
        // A point at the origin has no direction, so the other one is measured from the x axis in
        // the x-y plane, without its z: (0,2,5) gives 90. With both at the origin the angle stays
        // 0.
        angle = std::fabs(std::atan2(ay, ax)) * kRadToDeg;
    } else if (nb != 0) {
        angle = std::fabs(std::atan2(by, bx)) * kRadToDeg;
    }
    x->angle = static_cast<float>(angle);
}

// Sends from the rightmost outlet to the leftmost, so that angle and delay have gone out by the
// time the distance triggers what follows.
void vorn_distance_output(vorn_distance_t* x)
{
    if (!x->distanceOutlet) return;
    outlet_float(x->angleOutlet, x->angle);
    outlet_float(x->delayOutlet, x->delay);
    outlet_float(x->distanceOutlet, x->distance);
}

void vorn_distance_source(vorn_distance_t* x, t_symbol*, long argc, t_atom* argv)
{
    const long inlet = proxy_getinlet(&x->header);
    if (inlet != 0 && inlet != 1) {
        object_bug(&x->header, "unknown inlet %ld", inlet);
        return;
    }
    // Parsing works on a copy that starts from the inlet's current point. It is written back only
    // on success, so a refused message leaves the point and the results as they were.
    tarnomax::Point3 p = inlet == 0 ? x->left : x->right;
    unsigned int index = 0;
    if (!get_source_coordinates_from_atoms(&x->header, kMaxSources, static_cast<unsigned long>(argc), argv, index, p)) {
        object_error(&x->header, "unknown source message");
        return;
    }
    (inlet == 0 ? x->left : x->right) = p;
    Compute(x);
    if (inlet == 0) vorn_distance_output(x);
    vornutility::NotifyBox(x->box);
}

// Serves soundspeed alone; the other three numbers are results and are registered without a
// setter.
t_max_err vorn_distance_set_attr(vorn_distance_t* x, t_object* attr, long argc, t_atom* argv)
{
    if (argc < 1 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    if (name != gensym("soundspeed")) {
        object_error(&x->header, "unknown attribute %s", name->s_name);
        return MAX_ERR_GENERIC;
    }
    if (!vornutility::CheckNumbers(&x->header, name, 1, argv)) return MAX_ERR_GENERIC;
    x->soundspeed = static_cast<float>(atom_getfloat(argv));
    // The clip filter holds soundspeed at 1 or more, so the factor is at most 1000; the test keeps
    // a zero from being divided by.
    if (x->soundspeed != 0.f) x->delayFactor = 1000.f / x->soundspeed;
    Compute(x);
    vorn_distance_output(x);
    vornutility::NotifyBox(x->box);
    return MAX_ERR_NONE;
}

void vorn_distance_inletinfo(vorn_distance_t*, void*, long index, char* t)
{
    if (t) *t = index ? 1 : 0;  // left hot, the others cold
}

void vorn_distance_assist(vorn_distance_t*, void*, long kind, long index, char* text)
{
    if (kind == ASSIST_INLET) {
        std::snprintf(text, 256, "source position");
    } else {
        const char* names[] = {"distance [m]", "delay [msec]", "angle [deg]"};
        if (index >= 0 && index < 3) std::snprintf(text, 256, "%s", names[index]);
    }
}

void vorn_distance_free(vorn_distance_t*)
{
    // The host releases the proxy with the object.
}

void* vorn_distance_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_distance_t*>(object_alloc(vorn_distance_class));
    if (!x) return nullptr;
    x->box = gensym("#B")->s_thing;
    vornutility::SetClassInfo(&x->classdescription, &x->externalversion,
                              "Compute distance between two points (whatever the coordinates system)");
    x->proxy = proxy_new(x, 1, &x->inlet);
    // This host numbers outlets in creation order, leftmost first.
    x->distanceOutlet = outlet_new(x, nullptr);
    x->delayOutlet = outlet_new(x, nullptr);
    x->angleOutlet = outlet_new(x, nullptr);
    // Applying soundspeed runs the setter, which computes and sends, so the outlets are made
    // before this.
    if (!vornutility::ApplyBoxArguments(&x->header, argc, argv, {"soundspeed"})) {
        object_free(x);
        return nullptr;
    }
    return x;
}

}  // namespace

VORN_EXT_MAIN
{
    (void)r;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    t_class* c = class_new("vorn.distance", (method)vorn_distance_new, (method)vorn_distance_free,
                           sizeof(vorn_distance_t), nullptr, A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    vorn_distance_class = c;
    tarnomax::class_addstandardmessages(c, false, false);
    class_addmethod(c, (method)vorn_distance_source, "source", A_GIMME, 0);
    class_addmethod(c, (method)vorn_distance_output, "bang", 0);
    class_addmethod(c, (method)vorn_distance_inletinfo, "inletinfo", A_CANT, 0);
    class_addmethod(c, (method)vorn_distance_assist, "assist", A_CANT, 0);
    vornutility::AddClassInfoAttributes(c, offsetof(vorn_distance_t, classdescription),
                                        offsetof(vorn_distance_t, externalversion),
                                        "Compute distance between two points (whatever the coordinates system)");
    t_symbol* f32 = gensym("float32");
    t_symbol* sym = gensym("symbol");
    struct Attr {
        const char* name;
        long offset;
        // False for the three results: they are closed to the user and get neither a setter nor a
        // default.
        bool settable;
        const char* label;
        const char* units;
        // Null leaves the order property out, as for angle.
        const char* order;
        double minimum;
        const char* def;
    };
    const Attr attrs[] = {
        {"soundspeed", offsetof(vorn_distance_t, soundspeed), true, "sound velocity", "m/sec", "1", 1, "340.000000"},
        {"distance", offsetof(vorn_distance_t, distance), false, "distance between sources", "m", "2", 0, "0"},
        {"angle", offsetof(vorn_distance_t, angle), false, "angle between sources", "deg", nullptr, 0, "0"},
        {"delay", offsetof(vorn_distance_t, delay), false, "propagation delay between sources", "msec", "3", 0, "0"},
    };
    for (const Attr& a : attrs) {
        t_object* rec = attr_offset_new(a.name, f32, a.settable ? 0 : ATTR_SET_OPAQUE_USER, nullptr,
                                        a.settable ? (method)vorn_distance_set_attr : nullptr, a.offset);
        // Only the lower limit is switched on, so the 0 passed as the upper one has no effect.
        attr_addfilter_clip(rec, a.minimum, 0, 1, 0);
        class_addattr(c, rec);
        vornutility::AddText(c, a.name, "label", a.label);
        vornutility::AddText(c, a.name, "units", a.units);
        if (a.order) vornutility::AddProperty(c, a.name, "order", sym, a.order);
        if (a.settable) vornutility::AddProperty(c, a.name, "default", f32, a.def);
    }
    class_register(gensym("box"), c);
}
