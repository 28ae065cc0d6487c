/*
 * Converts source positions between a listener's frame and the room's, in a direction fixed once
 * when the class is set up, and sends the results as source messages. Messages and attribute
 * changes land in relpos_source, relpos_listener or relpos_attr_set, which store new input or
 * listener state in the object and then call Convert for one source or ConvertAll for the whole
 * set. Convert works out position and relative yaw and passes them to the two send functions.
 * Construction applies the box's values before the outlets exist; setting initialised then opens
 * the output and freezes the source count.
 */
#include "VornRelativePositionObject.h"

#include "UtilityShared.h"
#include "maxintegration/TarnoMax.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>

namespace vornutility {

namespace {

// Sizes the arrays inside the object and is the upper clip of numsources. The maxvalue text of
// numsources spells 64 out separately, so it has to change along with this.
constexpr long kMaxSources = 64;
constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.295776f;

// vorn_rel2abs_t / vorn_abs2rel_t
struct vorn_relpos_t {
    // Has to stay the first member, since the host handles the object through a t_object pointer
    // to the same address.
    t_object header;
    t_object* box;
    t_symbol* classdescription;
    t_symbol* externalversion;
    void* sourceOutlet;
    void* yawOutlet;
    void* dumpOutlet;
    // outputFormat, stride and the format symbol at the end describe one choice; the format
    // attribute updates them together and SendPosition reads all three.
    CoordinatesFormat outputFormat;
    unsigned int stride;
    long numPositionValues;
    // Working copies for the conversion: the position repeats listenerposition, and the angles are
    // the radian versions of the degree fields below.
    float lx, ly, lz;
    float yawAngle, rollAngle, pitchAngle;
    // False until the outlets exist. While it is false nothing is sent and numsources may still
    // change.
    bool initialised;
    t_int32 numsources;
    // Packed x, y, z per source: source i (from 0) starts at 3 * i, so the third source occupies
    // 6, 7 and 8. The count next to an array is registered with its attribute as the length in
    // use.
    float output[3 * kMaxSources];
    long outputcount;
    float input[3 * kMaxSources];
    long inputcount;
    float listenerposition[3];
    long listenerpositioncount;
    float listeneryaw, listenerroll, listenerpitch;
    float yaw[kMaxSources];
    long yawcount;
    float relativeyaw[kMaxSources];
    long relativeyawcount;
    t_symbol* format;
};

t_class* the_class = nullptr;
// Shared by all instances of the class and read again at each conversion, so one loaded copy of
// this code can serve one direction.
bool toAbsolute = true;

// The two attribute names swap roles with the direction: what one twin takes as input the other
// computes. Both functions depend on toAbsolute, so it must be set before the class is built.
const char* InputName() { return toAbsolute ? "relativesourcespositions" : "sourcespositions"; }
const char* OutputName() { return toAbsolute ? "sourcespositions" : "relativesourcespositions"; }

// The initialiser goes by position: ListenerFrame wants yaw, pitch, roll, whereas the object
// declares yaw, roll, pitch.
ListenerFrame Frame(vorn_relpos_t* x)
{
    return ListenerFrame{{x->lx, x->ly, x->lz}, x->yawAngle, x->pitchAngle, x->rollAngle};
}

// Takes i from 0 and sends it from 1, as in "source 1 yaw 30". The guard is needed because
// conversions already run during construction, before yawOutlet is created.
void SendYaw(vorn_relpos_t* x, long i)
{
    if (!x->initialised) return;
    t_atom atoms[3];
    atom_setlong(&atoms[0], i + 1);
    atom_setsym(&atoms[1], _tarnomax_common_symbols->s_yaw);
    atom_setfloat(&atoms[2], x->relativeyaw[i]);
    outlet_anything(x->yawOutlet, _tarnomax_common_symbols->s_source, 3, atoms);
}

void SendPosition(vorn_relpos_t* x, long i)
{
    if (!x->initialised) return;
    t_atom atoms[2 + 3];
    atom_setlong(&atoms[0], i + 1);
    atom_setsym(&atoms[1], x->format);
    // Caps the values at the three that atoms has room for after index and format. A stride of 2
    // gives a message of four atoms.
    const int stride = static_cast<int>(std::min(x->stride, 3u));
    tarnomax::Point3 p{x->output[3 * i], x->output[3 * i + 1], x->output[3 * i + 2]};
    // If the position can't be expressed in the chosen format, zeros go out instead, so the
    // message keeps its length.
    if (!coordinates2atoms(p, x->outputFormat, stride, atoms + 2)) {
        for (int k = 0; k < stride; ++k) atom_setfloat(&atoms[2 + k], 0.);
    }
    outlet_anything(x->sourceOutlet, _tarnomax_common_symbols->s_source, static_cast<short>(2 + stride), atoms);
}

// Recomputes source i from the stored input and listener, so callers must store their change
// first. sendPosition is false when just the source's yaw changed and its position would be
// repeated.
void Convert(vorn_relpos_t* x, long i, bool sendPosition)
{
    const PositionConversion in{x->input[3 * i], x->input[3 * i + 1], x->input[3 * i + 2]};
    const ListenerFrame frame = Frame(x);
    const PositionConversion out =
        toAbsolute ? ConvertRelativeToAbsolute(in, frame) : ConvertAbsoluteToRelative(in, frame);
    x->output[3 * i] = out.x;
    x->output[3 * i + 1] = out.y;
    x->output[3 * i + 2] = out.z;
    // The azimuths below need the source in room coordinates, which are the result in one
    // direction and the input in the other.
    const PositionConversion s = toAbsolute ? out : in;
    // Seen from the origin and from the listener the azimuth is then the same, so the yaw passes
    // through unchanged. A yaw of 180 stays 180 here, while the other branch would give -180.
    if (x->lx == 0.f && x->ly == 0.f && x->lz == 0.f) {
        x->relativeyaw[i] = x->yaw[i];
    } else {
        // The yaw is corrected by the difference between the source's azimuth from the listener
        // and from the origin. With the source at (1, 1) and the listener at (1, 0), a1 is 0 and
        // a2 is 45, so the turn is -45 towards absolute and 45 towards relative.
        const float a1 = UserAzimuth(s.x - x->lx, s.y - x->ly);
        const float a2 = UserAzimuth(s.x, s.y);
        const float turn = toAbsolute ? a1 - a2 : a2 - a1;
        // Adding 180 before the wrap and taking it off after gives [-180, 180): yaw 170 with turn
        // 45 makes 395, wraps to 35 and ends as -145.
        x->relativeyaw[i] = Wrap360(x->yaw[i] + turn + 180.f) - 180.f;
    }
    // The yaw leaves before the position, so whatever reacts to the position already has the
    // matching yaw.
    SendYaw(x, i);
    if (sendPosition) SendPosition(x, i);
    NotifyBox(x->box);
}

void ConvertAll(vorn_relpos_t* x)
{
    for (long i = 0; i < x->numsources; ++i) Convert(x, i, true);
}

// Keeps the degrees shown by the attributes and the radians used by the conversion in step. It
// does not convert; callers follow it with ConvertAll.
void SetListenerAngles(vorn_relpos_t* x, float yaw, float pitch, float roll)
{
    x->listeneryaw = yaw;
    x->listenerpitch = pitch;
    x->listenerroll = roll;
    x->yawAngle = yaw * kDegToRad;
    x->pitchAngle = pitch * kDegToRad;
    x->rollAngle = roll * kDegToRad;
}

// Writes both copies of the position, the one the conversion reads and the one the attribute
// shows. As with the angles, the caller has to run ConvertAll afterwards.
void SetListenerPosition(vorn_relpos_t* x, float px, float py, float pz)
{
    x->lx = x->listenerposition[0] = px;
    x->ly = x->listenerposition[1] = py;
    x->lz = x->listenerposition[2] = pz;
    x->listenerpositioncount = 3;
}

// One setter for every attribute with its own storage here, told apart by name. An empty list
// counts as success and changes nothing; the computed outputs have no branch and end in the
// unknown attribute error.
t_max_err relpos_attr_set(vorn_relpos_t* x, t_object* attr, long argc, t_atom* argv)
{
    if (argc < 1 || !argv) return MAX_ERR_NONE;
    t_object* o = &x->header;
    t_symbol* name = attr_getname(attr);
    t_max_err result = MAX_ERR_NONE;
    // format is the one attribute here that takes a word, so it skips the number check.
    if (name != _tarnomax_common_symbols->s_format && !CheckNumbers(o, name, argc, argv)) {
        NotifyBox(x->box);
        return MAX_ERR_GENERIC;
    }
    if (name == _tarnomax_common_symbols->s_numsources) {
        const auto n = static_cast<t_int32>(atom_getlong(argv));
        // The count can be set freely until construction ends, because the attributes that follow
        // are measured against it. Afterwards repeating the same number is accepted and a
        // different one is refused.
        if (!x->initialised) {
            x->numsources = n;
            x->numPositionValues = 3 * n;
        } else if (n != x->numsources) {
            object_error(o, "could not dynamically change number of sources");
            result = MAX_ERR_GENERIC;
        }
    } else if (name == gensym(InputName())) {
        // Only the values given: the rest of the positions keep theirs.
        const long n = std::min(argc, x->numPositionValues);
        // With two sources there are six values; a list of three moves the first source and leaves
        // the second where it was. Values past the sixth are ignored.
        for (long k = 0; k < n; ++k) x->input[k] = static_cast<float>(atom_getfloat(&argv[k]));
        x->inputcount = x->numPositionValues;
        ConvertAll(x);
    } else if (name == _vorn_common_symbols->s_listenerposition) {
        float p[3] = {x->lx, x->ly, x->lz};
        for (long k = 0; k < std::min(argc, 3L); ++k) p[k] = static_cast<float>(atom_getfloat(&argv[k]));
        // An unchanged position is dropped here without output, unlike the listener message, which
        // converts and sends again even for equal values.
        if (p[0] != x->lx || p[1] != x->ly || p[2] != x->lz) {
            SetListenerPosition(x, p[0], p[1], p[2]);
            ConvertAll(x);
        }
    } else if (name == _vorn_common_symbols->s_listeneryaw || name == _vorn_common_symbols->s_listenerpitch ||
               name == _vorn_common_symbols->s_listenerroll) {
        const auto v = static_cast<float>(atom_getfloat(argv));
        // Starts from the current angles; the conditional expression below is an lvalue, so the
        // new number replaces just the one that was named before all three are stored again.
        float yaw = x->listeneryaw, pitch = x->listenerpitch, roll = x->listenerroll;
        (name == _vorn_common_symbols->s_listeneryaw ? yaw : name == _vorn_common_symbols->s_listenerpitch ? pitch : roll) = v;
        SetListenerAngles(x, yaw, pitch, roll);
        ConvertAll(x);
    } else if (name == _tarnomax_common_symbols->s_yaw) {
        // Unlike positions, a yaw list shorter than the source count is refused whole. Extra
        // values are ignored.
        if (argc < x->numsources) {
            tarnomax::post_error_message(o, static_cast<unsigned long>(argc), argv, "invalid yaw parameters");
            result = MAX_ERR_GENERIC;
        } else {
            for (long i = 0; i < x->numsources; ++i) x->yaw[i] = static_cast<float>(atom_getfloat(&argv[i]));
            x->yawcount = x->numsources;
            ConvertAll(x);
        }
    } else if (name == _tarnomax_common_symbols->s_format) {
        // Changing the format sends nothing by itself; the new one shows in the next position that
        // goes out.
        t_symbol* canonical = nullptr;
        // An unknown name gives the default; refused, so the box's second pass says it only once.
        if (!get_coordinates_format_and_stride(argv, o, x->outputFormat, x->stride, &canonical)) result = MAX_ERR_GENERIC;
        if (canonical) x->format = canonical;
    } else {
        object_error(o, "unknown attribute %s", name->s_name);
        result = MAX_ERR_GENERIC;
    }
    NotifyBox(x->box);
    return result;
}

// An angle past the float range arrives as inf and would turn every position into NaN.
bool FiniteNumbers(long argc, t_atom* argv)
{
    for (long k = 0; k < argc; ++k) {
        // Tests the value after narrowing: 1e39 is finite as a double and becomes inf in the cast
        // to float.
        if (!std::isfinite(static_cast<float>(atom_getfloat(&argv[k])))) return false;
    }
    return true;
}

void relpos_source(vorn_relpos_t* x, t_symbol*, long argc, t_atom* argv)
{
    t_object* o = &x->header;
    // Indices in messages count from 1. A message without atoms gets index 0 and is refused by the
    // range check, which also keeps i inside the arrays.
    const long index = argc > 0 ? static_cast<long>(atom_getlong(&argv[0])) : 0;
    if (index - 1 < 0 || index - 1 >= x->numsources) {
        object_error(o, "invalid source index %ld", index);
        return;
    }
    const long i = index - 1;
    // Handles "source 2 yaw 30" before the coordinate parser sees it. Just the yaw is sent on, as
    // the position hasn't moved.
    if (argc == 3 && atom_gettype(&argv[1]) == A_SYM && atom_getsym(&argv[1]) == _tarnomax_common_symbols->s_yaw) {
        // A word would read as a yaw of 0.
        if (!tarnomax::CheckAtomsFormat("n", argv + 2, 1) || !FiniteNumbers(argc - 2, argv + 2)) {
            tarnomax::post_error_message(o, static_cast<unsigned long>(argc), argv, "unknown source message");
            return;
        }
        x->yaw[i] = static_cast<float>(atom_getfloat(&argv[2]));
        Convert(x, i, false);
        return;
    }
    // Starts from the stored position, so coordinates the parser leaves alone keep their values.
    // The result is copied back after success, and a refused message leaves the input as it was.
    tarnomax::Point3 p{x->input[3 * i], x->input[3 * i + 1], x->input[3 * i + 2]};
    unsigned int parsed = 0;
    if (!get_source_coordinates_from_atoms(o, static_cast<unsigned int>(x->numsources), static_cast<unsigned long>(argc),
                                           argv, parsed, p)) {
        tarnomax::post_error_message(o, static_cast<unsigned long>(argc), argv, "unknown source message");
        return;
    }
    x->input[3 * parsed] = p.x;
    x->input[3 * parsed + 1] = p.y;
    x->input[3 * parsed + 2] = p.z;
    Convert(x, static_cast<long>(parsed), true);
}

// Accepts exactly a key word and one number that stays finite as a float, such as "yaw 30".
bool OneNumber(long argc, t_atom* argv)
{
    return argc == 2 && tarnomax::CheckAtomsFormat("sn", argv, 2) && FiniteNumbers(1, argv + 1);
}

// Takes yaw, roll, pitch, rpy or a position. Each branch checks its atoms before anything is
// stored, so a refused message leaves the listener untouched and sends nothing.
void relpos_listener(vorn_relpos_t* x, t_symbol*, long argc, t_atom* argv)
{
    t_object* o = &x->header;
    auto refuse = [&](const char* text) {
        tarnomax::post_error_message(o, static_cast<unsigned long>(argc), argv, text);
    };
    t_symbol* key = argc > 0 && atom_gettype(argv) == A_SYM ? atom_getsym(argv) : nullptr;
    float yaw = x->listeneryaw, pitch = x->listenerpitch, roll = x->listenerroll;
    if (key == _tarnomax_common_symbols->s_yaw) {
        if (!OneNumber(argc, argv)) return refuse("invalid listener yaw message");
        yaw = static_cast<float>(atom_getfloat(&argv[1]));
    } else if (key == _tarnomax_common_symbols->s_roll) {
        if (!OneNumber(argc, argv)) return refuse("invalid listener roll message");
        roll = static_cast<float>(atom_getfloat(&argv[1]));
    } else if (key == _tarnomax_common_symbols->s_pitch) {
        if (!OneNumber(argc, argv)) return refuse("invalid listener pitch message");
        pitch = static_cast<float>(atom_getfloat(&argv[1]));
    } else if (key == _vorn_common_symbols->s_rpy) {
        // The numbers come in the order roll, pitch, yaw: "rpy 10 20 30" sets yaw to 30. Atoms
        // after the third number are ignored.
        if (argc < 4 || !tarnomax::CheckAtomsFormat("snnn", argv, 4) || !FiniteNumbers(3, argv + 1)) {
            return refuse("invalid listener rpy message");
        }
        roll = static_cast<float>(atom_getfloat(&argv[1]));
        pitch = static_cast<float>(atom_getfloat(&argv[2]));
        yaw = static_cast<float>(atom_getfloat(&argv[3]));
    } else {
        tarnomax::Point3 p{x->lx, x->ly, x->lz};
        if (!get_listener_coordinates_from_atoms(o, static_cast<unsigned long>(argc), argv, p)) {
            return refuse("unknown listener message");
        }
        SetListenerPosition(x, p.x, p.y, p.z);
    }
    SetListenerAngles(x, yaw, pitch, roll);
    ConvertAll(x);
    NotifyBox(x->box);
}

void relpos_assist(vorn_relpos_t*, void*, long kind, long index, char* text)
{
    if (kind == ASSIST_INLET) {
        std::snprintf(text, 256, "sources or listener");
    } else {
        // Same order as the outlets are created in relpos_new.
        const char* names[] = {"source", "yaw", "dumpout"};
        if (index >= 0 && index < 3) std::snprintf(text, 256, "%s", names[index]);
    }
}

void* relpos_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_relpos_t*>(object_alloc(the_class));
    if (!x) return nullptr;
    // During creation the host binds the box to the symbol #B, so it has to be picked up here.
    x->box = gensym("#B")->s_thing;
    SetClassInfo(&x->classdescription, &x->externalversion,
                 toAbsolute ? "Coordinates relative to listener to asbolute coordinates"
                            : "Absolute coordinates to coordinates relative to listener");
    // Format, outputFormat and stride need matching starting values, because the first pass below
    // already converts and may not contain a format.
    x->format = _vorn_common_symbols->s_ade;
    x->outputFormat = CoordinatesFormat_ade;
    x->stride = 3;
    x->listenerpositioncount = 3;
    t_dictionary* d = vornutility::BoxDictionary(&x->header, argc, argv);
    if (!d) {
        object_free(x);
        return nullptr;
    }
    // numsources comes first since it sets how many positions and yaws are accepted. The listener
    // precedes the yaws and positions that are converted against it.
    const std::initializer_list<const char*> order = {"numsources",  "format",        "listenerposition",
                                                      "listeneryaw", "listenerpitch", "listenerroll",
                                                      "yaw",         InputName()};
    ApplyDictionary(&x->header, d, order);
    // This host numbers outlets in creation order, leftmost first.
    x->sourceOutlet = outlet_new(x, nullptr);
    x->yawOutlet = outlet_new(x, nullptr);
    x->dumpOutlet = outlet_new(x, nullptr);
    object_obex_store(x, _common_symbols->s_dumpout, static_cast<t_object*>(x->dumpOutlet));
    // Set after the outlets exist, as from here on conversions send through them. The second pass
    // with the box's values therefore can produce output.
    x->initialised = true;
    x->numPositionValues = 3 * x->numsources;
    x->inputcount = x->outputcount = x->numPositionValues;
    x->yawcount = x->relativeyawcount = x->numsources;
    ApplyBoxValues(&x->header, d, order);
    return x;
}

// Registers a float array whose values and current length both live in the object, at offset and
// countOffset. size is the capacity, not the length in use.
void AddFloatArray(t_class* c, const char* name, long size, long offset, long countOffset, long flags,
                   const char* label)
{
    class_addattr(c, attr_offset_array_new(name, gensym("float32"), size, flags, nullptr, (method)relpos_attr_set,
                                           countOffset, offset));
    AddText(c, name, "label", label);
}

}  // namespace

// Rotates by pitch (x against z), roll (y against z) and yaw (x against y), then adds the
// listener's position. The order matters, as rotations don't commute. With the listener at (2, 0,
// 0) and a yaw of 90 degrees, (0, 1, 0) turns to (1, 0, 0) and ends at (3, 0, 0).
PositionConversion ConvertRelativeToAbsolute(PositionConversion const& r, ListenerFrame const& l)
{
    float x = r.x, y = r.y, z = r.z;
    if (l.pitch != 0.f) {
        const float c = std::cos(l.pitch), s = std::sin(l.pitch);
        // The new x waits in a temporary because z still needs the old one; the other rotations do
        // the same.
        const float x1 = x * c - z * s;
        z = x * s + z * c;
        x = x1;
    }
    if (l.roll != 0.f) {
        const float c = std::cos(l.roll), s = std::sin(l.roll);
        const float y2 = y * c - z * s;
        z = y * s + z * c;
        y = y2;
    }
    if (l.yaw != 0.f) {
        const float c = std::cos(l.yaw), s = std::sin(l.yaw);
        const float x3 = x * c + y * s;
        y = -x * s + y * c;
        x = x3;
    }
    return {x + l.position.x, y + l.position.y, z + l.position.z};
}

// Undoes ConvertRelativeToAbsolute step by step: subtract the position, then turn back by yaw,
// roll and pitch with the sine signs reversed. (3, 0, 0) from the example there returns to (0, 1,
// 0). A change to one function needs its mirror in the other.
PositionConversion ConvertAbsoluteToRelative(PositionConversion const& a, ListenerFrame const& l)
{
    float x = a.x - l.position.x, y = a.y - l.position.y, z = a.z - l.position.z;
    if (l.yaw != 0.f) {
        const float c = std::cos(l.yaw), s = std::sin(l.yaw);
        const float x1 = x * c - y * s;
        y = x * s + y * c;
        x = x1;
    }
    if (l.roll != 0.f) {
        const float c = std::cos(l.roll), s = std::sin(l.roll);
        const float y2 = y * c + z * s;
        z = -y * s + z * c;
        y = y2;
    }
    if (l.pitch != 0.f) {
        const float c = std::cos(l.pitch), s = std::sin(l.pitch);
        const float x3 = x * c + z * s;
        z = -x * s + z * c;
        x = x3;
    }
    return {x, y, z};
}

float Wrap360(float degrees)
{
    // Infinity and NaN come back as they are, so callers that need a usable angle must check
    // beforehand.
    if (!std::isfinite(degrees)) return degrees;
    float v = std::fmod(degrees, 360.f);
    // fmod keeps the sign of its argument: -30 stays -30 and becomes 330 here, while 725 is
    // already 5.
    if (v < 0.f) v += 360.f;
    // A tiny negative such as -1e-9 plus 360 rounds to exactly 360 in float, which would fall
    // outside the half-open range.
    if (v >= 360.f) v -= 360.f;
    return v;
}

float UserAzimuth(float x, float y)
{
    // Turns the counterclockwise angle from the x axis into a clockwise one from the y axis. (0,
    // 1) has 90, giving 180 and then 0; (1, 0) has 0, giving 270 and then 90.
    return Wrap360(270.f - std::atan2(y, x) * kRadToDeg) - 180.f;
}

void SetupRelativePositionClass(bool relativeToAbsolute)
{
    // The symbol tables come first and toAbsolute next, since the names chosen below and the
    // handlers rely on them.
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    toAbsolute = relativeToAbsolute;
    const char* className = toAbsolute ? "vorn.rel2abs" : "vorn.abs2rel";
    const char* description = toAbsolute ? "Coordinates relative to listener to asbolute coordinates"
                                          : "Absolute coordinates to coordinates relative to listener";
    t_class* c = class_new(className, (method)relpos_new, nullptr, sizeof(vorn_relpos_t), nullptr, A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    // relpos_new allocates from this pointer, so it must be set before a box can be created.
    the_class = c;
    tarnomax::class_addstandardmessages(c, false, false);
    class_addmethod(c, (method)relpos_source, "source", A_GIMME, 0);
    class_addmethod(c, (method)relpos_listener, "listener", A_GIMME, 0);
    class_addmethod(c, (method)relpos_assist, "assist", A_CANT, 0);
    AddClassInfoAttributes(c, offsetof(vorn_relpos_t, classdescription), offsetof(vorn_relpos_t, externalversion),
                           description);
    t_symbol* lng = gensym("long");
    t_symbol* f32 = gensym("float32");
    t_symbol* sym = gensym("symbol");
    t_object* a = attr_offset_new("numsources", lng, 0, nullptr, (method)relpos_attr_set,
                                  offsetof(vorn_relpos_t, numsources));
    // This clip is what bounds the count: the setter stores the number unchanged, and the arrays
    // have kMaxSources places.
    attr_addfilter_clip(a, 0, kMaxSources, 1, 1);
    class_addattr(c, a);
    AddText(c, "numsources", "label", "number of sources");
    AddProperty(c, "numsources", "default", lng, "0");
    AddProperty(c, "numsources", "minvalue", lng, "0.000000");
    AddProperty(c, "numsources", "maxvalue", lng, "64.000000");
    AddProperty(c, "numsources", "dontreset", lng, "1");
    class_addattr(c, attr_offset_new("format", sym, 0, nullptr, (method)relpos_attr_set, offsetof(vorn_relpos_t, format)));
    AddText(c, "format", "label", "output coordinate format");
    AddProperty(c, "format", "default", sym, "ade");
    AddProperty(c, "format", "style", sym, "enum");
    AddProperty(c, "format", "enumvals", sym, "aed xyz xy ae ade az ad vorn3 wfs");
    AddText(c, "format", "description", "sets coordinate format for output messages");
    AddFloatArray(c, InputName(), 3 * kMaxSources, offsetof(vorn_relpos_t, input), offsetof(vorn_relpos_t, inputcount), 0,
                  toAbsolute ? "relative sources positions" : "sources positions");
    AddText(c, InputName(), "units", "xyz");
    // Opaque to users because Convert fills it; it can be read but not set by message.
    AddFloatArray(c, OutputName(), 3 * kMaxSources, offsetof(vorn_relpos_t, output),
                  offsetof(vorn_relpos_t, outputcount), ATTR_SET_OPAQUE_USER,
                  toAbsolute ? "absolute sources positions" : "relative sources positions");
    AddText(c, OutputName(), "units", "xyz");
    AddFloatArray(c, "listenerposition", 3, offsetof(vorn_relpos_t, listenerposition),
                  offsetof(vorn_relpos_t, listenerpositioncount), 0,
                  toAbsolute ? "absolute listener position" : "listener position");
    AddProperty(c, "listenerposition", "default", f32, "0. 0. 0.");
    AddText(c, "listenerposition", "units", "xyz");
    struct Angle { const char* name; long offset; const char* label; const char* description; };
    // Offsets let the host read the degree fields. Setting goes through relpos_attr_set, which
    // recognises these names and also refreshes the radians.
    const Angle angles[] = {
        {"listeneryaw", offsetof(vorn_relpos_t, listeneryaw), "listener yaw", "sets listener yaw angle"},
        {"listenerpitch", offsetof(vorn_relpos_t, listenerpitch), "listener pitch", "sets listener pitch angle"},
        {"listenerroll", offsetof(vorn_relpos_t, listenerroll), "listener roll", "sets listener roll angle"},
    };
    for (const Angle& g : angles) {
        class_addattr(c, attr_offset_new(g.name, f32, 0, nullptr, (method)relpos_attr_set, g.offset));
        AddText(c, g.name, "label", g.label);
        AddProperty(c, g.name, "default", f32, "0.000000");
        AddText(c, g.name, "units", "deg");
        AddText(c, g.name, "description", g.description);
    }
    // The default has kMaxSources zeros because the setter refuses a yaw list shorter than the
    // source count; this one is long enough for the largest.
    std::string zeros = "0.000000";
    for (long i = 1; i < kMaxSources; ++i) zeros += " 0.000000";
    char bound[64];
    // The first round registers the yaw that users set, the second the computed one, which is
    // opaque to them and has no default.
    for (int k = 0; k < 2; ++k) {
        const char* name = k == 0 ? "yaw" : "relativeyaw";
        t_object* arr = attr_offset_array_new(name, f32, kMaxSources, k == 0 ? 0 : ATTR_SET_OPAQUE_USER, nullptr,
                                              (method)relpos_attr_set,
                                              k == 0 ? offsetof(vorn_relpos_t, yawcount) : offsetof(vorn_relpos_t, relativeyawcount),
                                              k == 0 ? offsetof(vorn_relpos_t, yaw) : offsetof(vorn_relpos_t, relativeyaw));
        attr_addfilter_clip(arr, -180, 180, 1, 1);
        class_addattr(c, arr);
        AddText(c, name, "label", k == 0 ? "source yaw" : "relative source yaw");
        AddText(c, name, "units", "deg");
        AddText(c, name, "description", k == 0 ? "sets source yaw angle" : "relative source yaw angle");
        std::snprintf(bound, sizeof bound, "%f", -180.0);
        AddProperty(c, name, "minvalue", f32, bound);
        std::snprintf(bound, sizeof bound, "%f", 180.0);
        AddProperty(c, name, "maxvalue", f32, bound);
        if (k == 0) AddProperty(c, name, "default", f32, zeros.c_str());
    }
    class_register(gensym("box"), c);
}

}  // namespace vornutility
