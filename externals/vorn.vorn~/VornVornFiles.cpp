// The attributes vorn.vorn~ adds to an instance for its panning and decoding
// types (binaural, transaural, HOA), their setters, and the loading of HRTF
// sets and transaural filters. The renderer loads a file into new objects on
// this thread and installs them at the next block, so a load never touches
// data a running block uses.
#include "VornVorn.h"

#include "filters/VornAmbisonicShelving.h"
#include "decoders/VornHOADecoder.h"
#include "pan/VornBinauralPanning.h"
#include "pan/VornHOAPanning.h"
#include "room/VornDefaultParameters.h"

#include <cstddef>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

using P = Vorn::VornDefaultParameters;
using vornvorn::IsNumber;
using vornvorn::Obj;

// A null or empty name becomes the shared s_none symbol. Symbols are interned, so LoadFile can
// recognise "no file" with one pointer comparison.
t_symbol* NoneIfEmpty(t_symbol* s)
{
    return (!s || s->s_name[0] == '\0') ? _tarnomax_common_symbols->s_none : s;
}

// Attribute defaults are handed to the host as text, so numeric ones pass through here; 0.0f gives
// "0.000000". The buffer fits the longest finite float: sign, 39 digits, point, six decimals and
// the terminator take 48 of the 64 bytes.
std::string FloatText(float v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(v));
    return text;
}

// One row describes one attribute. The tables fill it by position, so inserting or moving a member
// means changing each row too. field and countField are byte offsets into vorn_vorn_t, and
// countField is read just for arrays. A null style, enumvals or category leaves that property off,
// and min and max count only when clip is true.
struct InstanceAttr {
    const char* name;
    const char* type;
    size_t field;
    method setter;
    // Held as a string rather than a pointer, because several rows build it from a temporary
    // returned by FloatText.
    std::string defaultText;
    const char* label;
    const char* style;
    const char* enumvals;
    const char* category;
    bool clip;
    double min, max;
    bool useMax;
    long array;  // capacity, 0 for a scalar
    size_t countField;
};

// Stores the text as a single symbol atom. A parsed string would be split at its spaces, so a
// label such as "listener position" would arrive as two atoms.
void Label(t_object* attr, const char* prop, const char* text)
{
    t_atom a;
    atom_setsym(&a, gensym(text));
    attr_addattr_atoms(attr, prop, gensym("symbol"), 0, 1, &a);
}

// Builds the attribute, attaches it to this one instance rather than to the class, then adds its
// properties. The default text has to be attached before the final reset, which works from it.
void AddInstanceAttribute(vorn_vorn_t* x, InstanceAttr const& a)
{
    t_symbol* type = gensym(a.type);
    // An array attribute also gets the offset of its count field: a.array is the capacity, while
    // the length in use is read from the record.
    t_object* attr = a.array > 0 ? attr_offset_array_new(a.name, type, a.array, 0, nullptr, a.setter,
                                                         static_cast<long>(a.countField), static_cast<long>(a.field))
                                 : attr_offset_new(a.name, type, 0, nullptr, a.setter, static_cast<long>(a.field));
    object_addattr(x, attr);
    attr_addattr_parse(attr, "default", attr_gettype(attr), 0, a.defaultText.c_str());
    Label(attr, "label", a.label);
    if (a.style) attr_addattr_parse(attr, "style", gensym("symbol"), 0, a.style);
    if (a.enumvals) attr_addattr_parse(attr, "enumvals", gensym("atom"), 0, a.enumvals);
    if (a.category) attr_addattr_parse(attr, "category", gensym("symbol"), 0, a.category);
    // The lower bound applies to each clipped attribute, the upper one only when useMax is set.
    // With min 0 and no maximum, -0.1 is limited to 0 and 5 passes.
    if (a.clip) attr_addfilter_clip(attr, a.min, a.max, 1, a.useMax ? 1 : 0);
    tarnomax::ResetAttributeToDefault(Obj(x), a.name, false, true);
}

// The host calls setters through the generic method type, so the casts hide any mismatch from the
// compiler: both functions must keep the (object, attribute, argc, argv) signature.
const method kBinauralSetter = reinterpret_cast<method>(vorn_vorn_attr_set_binaural);
const method kHoaSetter = reinterpret_cast<method>(vorn_vorn_attr_set_hoa);

}  // namespace

// Other panning types return at once and never get these attributes. Panning must therefore be
// settled in the record before this call.
void vorn_vorn_add_obj_attr_binaural(vorn_vorn_t* x)
{
    if (x->panning != _tarnomax_common_symbols->s_binaural) return;
    // The host reads this count as the array length, so speakerspositions shows no values on a
    // binaural instance. numspeakers is left alone.
    x->speakerspositions_count = 0;
    // Set before the attribute exists, because its count offset points here and its default holds
    // three values.
    x->listenerposition_count = 3;
    const std::string zero = FloatText(0.0f);
    const InstanceAttr attrs[] = {
        {"listenerposition", "float32", offsetof(vorn_vorn_t, listenerposition), kBinauralSetter,
         zero + " " + zero + " " + zero, "listener position", nullptr, nullptr, "binaural", false, 0, 0, false, 3,
         offsetof(vorn_vorn_t, listenerposition_count)},
        {"hrtffile", "symbol", offsetof(vorn_vorn_t, hrtffile), kBinauralSetter, "none", "hrtf file", "file", nullptr,
         "binaural", false, 0, 0, false, 0, 0},
        {"itdtype", "symbol", offsetof(vorn_vorn_t, itdtype), kBinauralSetter, "measurement", "itd type", "enum",
         "basic woodworth measurement larchetjot savioja miller", "binaural", false, 0, 0, false, 0, 0},
        {"headradius", "float32", offsetof(vorn_vorn_t, headradius), kBinauralSetter, FloatText(P::DefaultHeadRadius),
         "listener head radius [m]", nullptr, nullptr, "binaural", true, 0, 0, false, 0, 0},
        {"torsoradius", "float32", offsetof(vorn_vorn_t, torsoradius), kBinauralSetter,
         FloatText(P::DefaultTorsoRadius), "listener torso radius [m]", nullptr, nullptr, "binaural", true, 0, 0,
         false, 0, 0},
        {"neckheight", "float32", offsetof(vorn_vorn_t, neckheight), kBinauralSetter, FloatText(P::DefaultNeckHeight),
         "listener neck height [m]", nullptr, nullptr, "binaural", true, 0, 0, false, 0, 0},
    };
    for (InstanceAttr const& a : attrs) AddInstanceAttribute(x, a);
}

// Depends on the decoding, not the panning. The attribute shares the binaural setter, which tells
// the two file attributes apart by name.
void vorn_vorn_add_obj_attr_transaural(vorn_vorn_t* x)
{
    if (x->decoding != _vorn_common_symbols->s_transaural) return;
    AddInstanceAttribute(x, InstanceAttr{"transauralfile", "symbol", offsetof(vorn_vorn_t, transauralfile),
                                         kBinauralSetter, "none", "transaural file", "file", nullptr, nullptr, false, 0,
                                         0, false, 0, 0});
}

// Encoding follows the panning and the other four follow the decoding. The two tests are
// independent, so an instance may receive one group, both or neither.
void vorn_vorn_add_obj_attr_hoa(vorn_vorn_t* x)
{
    t_vorn_common_symbols_table const* vs = _vorn_common_symbols;
    if (x->panning == vs->s_hoa2d || x->panning == vs->s_hoa3d) {
        AddInstanceAttribute(x, InstanceAttr{"hoaencoding", "symbol", offsetof(vorn_vorn_t, hoaencoding), kHoaSetter,
                                             "SN3D", "HOA encoding convention", "enum", "SN3D N3D SN2D N2D", "hoa",
                                             false, 0, 0, false, 0, 0});
    }
    if (x->decoding == vs->s_hoa2d || x->decoding == vs->s_hoa3d) {
        const InstanceAttr attrs[] = {
            {"hoadecoding", "symbol", offsetof(vorn_vorn_t, hoadecoding), kHoaSetter, "SN3D",
             "HOA decoding convention", "enum", "SN3D N3D SN2D N2D", "hoa", false, 0, 0, false, 0, 0},
            {"hoadecodermethod", "symbol", offsetof(vorn_vorn_t, hoadecodermethod), kHoaSetter, "pseudoinverse",
             "HOA decoding method", "enum", "projection pseudoinverse", "hoa", false, 0, 0, false, 0, 0},
            {"hoadecodertype", "symbol", offsetof(vorn_vorn_t, hoadecodertype), kHoaSetter, "basic",
             "HOA decoding type", "enum", "basic inphase maxre basicmaxre maxreinphase", "hoa", false, 0, 0, false, 0,
             0},
            {"hoacrossover", "float32", offsetof(vorn_vorn_t, hoacrossover), kHoaSetter,
             FloatText(Vorn::AmbisonicShelving::DefaultCrossover), "crossover frequency for dual band decoding",
             nullptr, nullptr, "hoa", true, 20, 20000, true, 0, 0},
        };
        for (InstanceAttr const& a : attrs) AddInstanceAttribute(x, a);
    }
}

namespace {

// Sends the stored positions again after an HRTF load. Coordinates lie in triples: source 2 reads
// elements 6, 7 and 8.
void ResendSourcePositions(vorn_vorn_t* x)
{
    for (t_int32 i = 0; i < x->numsources; ++i) {
        const float* p = x->sourcespositions + 3 * i;
        x->renderer->SetSourcePosition(static_cast<unsigned int>(i), Vorn::CartesianVector(p[0], p[1], p[2]));
    }
}

// Rebuilds the whole layout from the record, since the renderer takes loudspeakers as one list.
// The length comes from numspeakers, not from speakerspositions_count, and must stay within
// kMaxSpeakerSlots. The same list then goes to the layout check.
void ResendSpeakerPositions(vorn_vorn_t* x)
{
    std::vector<Vorn::CartesianVector> positions(static_cast<size_t>(x->numspeakers));
    for (size_t k = 0; k < positions.size(); ++k) {
        const float* p = x->speakerspositions + 3 * k;
        positions[k] = Vorn::CartesianVector(p[0], p[1], p[2]);
    }
    x->renderer->SetLoudspeakerPositions(positions);
    vornvorn_WarnIfLayoutSilent(x, positions);
}

// What differs between the two file kinds: the record field, the accepted extensions, the messages
// and the renderer's load function. LoadFile holds the shared steps. The loaded text is used as a
// format string and must contain exactly one %s, for the path.
struct LoadKind {
    t_symbol* vorn_vorn_t::*field;
    const char* wrongMode;
    const char* extA;
    const char* extB;
    const char* wrongType;
    const char* loaded;
    bool (Vorn::VornalizerThreadSafe::*load)(char const*);
};

const LoadKind kHrtf{&vorn_vorn_t::hrtffile, "message only supported for binaural rendering", ".coll", ".hrtf",
                     "Can only load from coll or hrtf files", "Loaded hrtf from %s",
                     &Vorn::VornalizerThreadSafe::LoadHrtfFile};
const LoadKind kTransaural{&vorn_vorn_t::transauralfile, "message only supported by transaural", ".coll",
                           ".bin2trans", "Can only load from coll or bin2trans files",
                           "Loaded transaural filters from %s", &Vorn::VornalizerThreadSafe::LoadTransauralFile};

// Loads the file already named in the record, so callers store the name first. modeOk says whether
// the instance's panning or decoding can use this kind; if not, an error is posted and nothing is
// loaded.
void LoadFile(vorn_vorn_t* x, LoadKind const& kind, bool modeOk)
{
    t_object* o = Obj(x);
    if (!modeOk || !x->renderer) {
        object_error(o, "%s", kind.wrongMode);
        return;
    }
    t_symbol* name = x->*kind.field;
    // "none" ends here without a message and without calling the renderer, so choosing it does not
    // unload an earlier file.
    if (name == _tarnomax_common_symbols->s_none) return;
    std::string path;
    // These two spellings skip the file search and the extension test, and the renderer receives
    // the lowercase word instead of a path. Another mix such as "Kemar" is searched for as a file.
    const bool kemar = std::string(name->s_name) == "kemar" || std::string(name->s_name) == "KEMAR";
    if (kemar) {
        path = "kemar";
    } else {
        path = tarnomax::FindFile(name->s_name);
        if (path.empty()) {
            object_error(o, "couldnt locate file %s", name->s_name);
            return;
        }
        // The test looks at the path that was found, not at the name as typed, and is case
        // sensitive.
        if (path.find(kind.extA) == std::string::npos && path.find(kind.extB) == std::string::npos) {
            object_error(o, "%s", kind.wrongType);
            return;
        }
    }
    // The host calls in through C, so an exception must not leave this function; each one ends as
    // a console error.
    try {
        if ((x->renderer->*kind.load)(path.c_str())) {
            object_post(o, kind.loaded, path.c_str());
        } else {
            object_error(o, "Error loading file %s", path.c_str());
            // A load that returns false puts the field back to none, so the attribute does not
            // name a file that was refused.
            x->*kind.field = _tarnomax_common_symbols->s_none;
        }
    } catch (std::exception const& e) {
        object_error(o, "%s", e.what());
    } catch (...) {
        object_error(o, "couldnt locate file %s", name->s_name);
    }
}

}  // namespace

void vorn_vorn_update_hrtffile(vorn_vorn_t* x)
{
    LoadFile(x, kHrtf, x->panning == _tarnomax_common_symbols->s_binaural);
}

// The box is notified before the load, so it shows the requested name meanwhile. Both callers
// notify again afterwards, which also shows a field put back to none.
void vorn_vorn_update_transauralfile(vorn_vorn_t* x)
{
    vornvorn::NotifyBox(x);
    LoadFile(x, kTransaural, x->decoding == _vorn_common_symbols->s_transaural);
}

// Dispatches on the attribute's name. Without a renderer or a value the record stays unchanged.
// The result is MAX_ERR_NONE even for a refused value; the user learns of it from the console.
t_max_err vorn_vorn_attr_set_binaural(vorn_vorn_t* x, t_object* attr, long argc, t_atom* argv)
{
    if (argc <= 0 || !argv || !x->renderer) return MAX_ERR_NONE;
    t_symbol* s = attr_getname(attr);
    t_object* o = Obj(x);
    const char* name = s->s_name;
    const std::string n(name);
    if (n == "hrtffile") {
        x->hrtffile = NoneIfEmpty(atom_getsym(argv));
        vorn_vorn_update_hrtffile(x);
        // Follows the load whether or not it succeeded.
        ResendSourcePositions(x);
    } else if (n == "transauralfile") {
        x->transauralfile = NoneIfEmpty(atom_getsym(argv));
        vorn_vorn_update_transauralfile(x);
        ResendSpeakerPositions(x);
    } else if (n == "listenerposition") {
        // Three finite numbers are needed. Fewer than three are ignored without a message, and a
        // bad one rejects the whole triple, so the position never changes by halves.
        if (argc >= 3 && !vornvorn::FiniteFloats(3, argv)) {
            object_error(o, "bad value for attribute %s", name);
        } else if (argc >= 3) {
            float v[3];
            for (int k = 0; k < 3; ++k) v[k] = static_cast<float>(atom_getfloat(argv + k));
            // An unchanged position is not sent again: 0 0 1 given twice reaches the renderer
            // once.
            if (v[0] != x->listenerposition[0] || v[1] != x->listenerposition[1] || v[2] != x->listenerposition[2]) {
                for (int k = 0; k < 3; ++k) x->listenerposition[k] = v[k];
                x->renderer->SetListenerPosition(Vorn::CartesianVector(v[0], v[1], v[2]));
            }
        }
    } else if (n == "itdtype") {
        if (atom_gettype(argv) != A_SYM) {
            tarnomax::post_error_message(o, static_cast<unsigned long>(argc), argv, "unknown itdtype message");
        } else {
            x->itdtype = atom_getsym(argv);
            // An unknown name brings a warning but is still stored and passed on, so the attribute
            // reads back what was sent.
            if (!Vorn::BinauralPanning::IsITDTypeName(x->itdtype->s_name))
                object_warn(o, "unknown itdtype %s: the measured ITD is used", x->itdtype->s_name);
            x->renderer->SetITDType(x->itdtype->s_name);
        }
    } else if (n == "headradius" || n == "torsoradius" || n == "neckheight") {
        // Three outcomes: a number that is infinite or NaN is a bad value, a symbol is an unknown
        // message, and a finite number is stored and sent on. The lower bound of 0 is not tested
        // here; it belongs to the clip filter added with the attribute.
        if (IsNumber(argv) && !vornvorn::FiniteFloats(1, argv)) {
            object_error(o, "bad value for attribute %s", name);
        } else if (!IsNumber(argv)) {
            const std::string text = "unknown " + n + " message";
            tarnomax::post_error_message(o, static_cast<unsigned long>(argc), argv, text.c_str());
        } else {
            const float v = static_cast<float>(atom_getfloat(argv));
            if (n == "headradius") {
                x->headradius = v;
                x->renderer->SetListenerHeadRadius(v);
            } else if (n == "torsoradius") {
                x->torsoradius = v;
                x->renderer->SetListenerTorsoRadius(v);
            } else {
                x->neckheight = v;
                x->renderer->SetListenerNeckHeight(v);
            }
        }
    }
    // Reached after refused values too, so the box goes back to showing what the record holds.
    vornvorn::NotifyBox(x);
    return MAX_ERR_NONE;
}

// Same early exit and return value as the binaural setter. The crossover takes a number; the other
// four take a name.
t_max_err vorn_vorn_attr_set_hoa(vorn_vorn_t* x, t_object* attr, long argc, t_atom* argv)
{
    if (argc <= 0 || !argv || !x->renderer) return MAX_ERR_NONE;
    const std::string n(attr_getname(attr)->s_name);
    if (n == "hoacrossover") {
        x->hoacrossover = static_cast<float>(atom_getfloat(argv));
        x->renderer->SetDecoderCrossover(x->hoacrossover);
    } else if (atom_gettype(argv) != A_SYM) {
        // A number names no convention, method or type.
        tarnomax::post_error_message(Obj(x), static_cast<unsigned long>(argc), argv,
                                     ("unknown " + n + " message").c_str());
    } else {
        t_symbol* value = atom_getsym(argv);
        // The renderer takes an unknown name as its default; the attribute keeps it as sent.
        using D = Vorn::HOADecoder;
        char const* v = value->s_name;
        // Stays null for a known name. An unknown one is turned into the renderer's enum and back
        // into a name, so the warning states the choice in effect instead of repeating a default
        // written here.
        char const* used = nullptr;
        if (n == "hoaencoding" && !Vorn::HOAPanning::IsHOAPannerConventionName(v))
            used = Vorn::HOAPanning::GetHOAPannerConventionName(Vorn::HOAPanning::GetHOAPannerConvention(v));
        else if (n == "hoadecoding" && !D::IsHOADecoderConventionName(v))
            used = D::GetHOADecoderConventionName(D::GetHOADecoderConvention(v));
        else if (n == "hoadecodermethod" && !D::IsHOADecoderMethodName(v))
            used = D::GetHOADecoderMethodName(D::GetHOADecoderMethod(v));
        else if (n == "hoadecodertype" && !D::IsHOADecoderTypeName(v))
            used = D::GetHOADecoderTypeName(D::GetHOADecoderType(v));
        if (used) object_warn(Obj(x), "unknown %s %s: %s is used", n.c_str(), v, used);
        if (n == "hoaencoding") {
            x->hoaencoding = value;
            x->renderer->SetEncodingConvention(value->s_name);
        } else if (n == "hoadecoding") {
            x->hoadecoding = value;
            x->renderer->SetDecodingConvention(value->s_name);
        } else if (n == "hoadecodermethod") {
            x->hoadecodermethod = value;
            x->renderer->SetDecoderMethod(value->s_name);
        } else if (n == "hoadecodertype") {
            x->hoadecodertype = value;
            x->renderer->SetDecoderType(value->s_name);
        }
    }
    vornvorn::NotifyBox(x);
    return MAX_ERR_NONE;
}

// Message form of setting hrtffile, with the same order: store the name, load, resend the
// positions, notify. The notification comes last because the load may put the field back to none.
void vorn_vorn_load(vorn_vorn_t* x, t_symbol* file)
{
    if (!x->renderer) return;
    x->hrtffile = NoneIfEmpty(file);
    vorn_vorn_update_hrtffile(x);
    ResendSourcePositions(x);
    vornvorn::NotifyBox(x);
}

// Counterpart for transaural filters. Here the loudspeaker positions are resent, which also
// repeats the layout check.
void vorn_vorn_loadtrans(vorn_vorn_t* x, t_symbol* file)
{
    if (!x->renderer) return;
    x->transauralfile = NoneIfEmpty(file);
    vorn_vorn_update_transauralfile(x);
    ResendSpeakerPositions(x);
    vornvorn::NotifyBox(x);
}
