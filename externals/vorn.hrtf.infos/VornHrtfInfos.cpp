// vorn.hrtf.infos: opens an HRTF set of biquad cascades and tells, for one
// source position, the nearest measured point, the interaural delay of the
// chosen ITD model and both ears' coefficients, in the set's layout or
// rewritten for the host's filter-graph objects. Control rate; everything
// runs on the thread that delivers the message.
#include "PanShared.h"

#include "maxapi/MaxApi.h"
#include "maxintegration/TarnoMax.h"

#include "TarnoDspException.h"
#include "hrtf/VornHRTF.h"
#include "pan/VornBinauralPanning.h"
#include "room/VornDefaultParameters.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

// The load step refuses a set with more values per ear than this, so the copy loops can run to
// numcoefficients without a bound check of their own.
constexpr long kMaxCoefficients = 97;  // 1 + 4 x 24 biquads per ear
// Must stay (kMaxCoefficients - 1) / 4, here 96 / 4 = 24. The maxvalue texts of numcascades and
// numcoefficients at the end of the file repeat both limits by hand and have to follow a change.
constexpr long kMaxCascades = 24;

// The host treats a pointer to this struct as a t_object, so ob has to stay the first member.
// Attributes are bound to the other fields by offsetof, which means a field's type must keep
// matching the type its attribute is registered with.
struct vorn_hrtfinfos_t {
    t_object ob;
    t_object* box;
    t_symbol* classdescription;
    t_symbol* externalversion;
    void* leftOutlet;
    void* rightOutlet;
    void* itdOutlet;
    void* pointOutlet;
    void* infosOutlet;
    // Owned by the object: null until a first set loads, replaced only by a set that passed all
    // checks, deleted in the free method. Its presence alone does not mean that the object sends;
    // Disabled also looks at hrtffile.
    Vorn::Hrtf* hrtf;
    // Holds the requested name, not proof of a loaded set. After a file that could not be found or
    // read it names that file while hrtf still holds the earlier set.
    t_symbol* hrtffile;
    t_symbol* format;
    // Kept up to date even while no set is loaded, so a later load answers for the position given
    // before it.
    float sourceposition[3];
    // Stays 3 after construction; it exists because an array attribute needs a count field to
    // point at.
    long sourcepositionCount;
    t_symbol* owner;
    t_symbol* subject;
    t_symbol* copyright;
    t_int32 numchannels;
    t_int32 numpoints;
    t_int32 samplerate;
    float leftbiquadscoefficients[kMaxCoefficients];
    float rightbiquadscoefficients[kMaxCoefficients];
    long coefficientsCount;  // the arrays' value count, numcoefficients
    // Values per ear, gain included, so it is 1 + 4 * numcascades: 25 for 6 biquads. It changes
    // together with coefficientsCount.
    t_int32 numcoefficients;
    t_int32 numcascades;
    // Delay of the first ear minus delay of the second, as ComputeMonauralDelays returns them, so
    // the sign tells which ear lags.
    float itd;
    t_int32 pointId;
    float headradius;
    t_symbol* itdtype;
};

t_class* vorn_hrtfinfos_class = nullptr;

// Equal texts give the same symbol pointer, which is why names are compared with == throughout
// instead of by their characters.
t_symbol* S(char const* text) { return gensym(text); }

// A header count beyond the signed 32-bit attributes reads as the largest they
// hold, not as a negative number.
t_int32 HeaderNumber(std::uint32_t value) { return value > INT32_MAX ? INT32_MAX : static_cast<t_int32>(value); }
// A set refused by its header leaves the earlier one in hrtf but puts "none" in hrtffile, and that
// name is what silences the object. Testing the pointer alone would let it go on answering from
// the earlier set.
bool Disabled(vorn_hrtfinfos_t* x) { return !x->hrtf || x->hrtffile == S("none") || panshared::IsEmptySymbol(x->hrtffile); }

// Goes out as a two-item list, the name first, so that a patch can route the header values by name
// from a single outlet.
void SendLong(void* outlet, char const* name, long value)
{
    t_atom a[2];
    atom_setsym(a, S(name));
    atom_setlong(a + 1, value);
    outlet_list(outlet, nullptr, 2, a);
}

void SendSymbol(void* outlet, char const* name, t_symbol* value)
{
    t_atom a[2];
    atom_setsym(a, S(name));
    // A null symbol is replaced because the receiver of the list may read the atom's name
    // directly.
    atom_setsym(a + 1, value ? value : S(""));
    outlet_list(outlet, nullptr, 2, a);
}

// Reads the fields copied at load time and not the set itself, so it is cheap to repeat. Load
// calls it before sending the coefficients, and the hrtfinfo message calls it alone. The order of
// the lines is the order of the lists, which the tests rely on.
void vorn_hrtfinfos_dumpinfos(vorn_hrtfinfos_t* x)
{
    if (Disabled(x)) return;
    SendLong(x->infosOutlet, "numchannels", x->numchannels);
    SendLong(x->infosOutlet, "numpoints", x->numpoints);
    SendLong(x->infosOutlet, "numcoefficients", x->numcoefficients);
    SendLong(x->infosOutlet, "numcascades", x->numcascades);
    SendLong(x->infosOutlet, "samplerate", x->samplerate);
    SendSymbol(x->infosOutlet, "owner", x->owner);
    SendSymbol(x->infosOutlet, "subject", x->subject);
    SendSymbol(x->infosOutlet, "copyright", x->copyright);
}

void SendList(void* outlet, float const* values, long count)
{
    // At least one atom is allocated even for an empty list. A count of 0 still sends a list, with
    // no items and a null pointer, so the receiver learns that there are no coefficients.
    std::vector<t_atom> atoms(static_cast<size_t>(count > 0 ? count : 1));
    for (long i = 0; i < count; ++i) atom_setfloat(&atoms[static_cast<size_t>(i)], values[i]);
    // The narrowing to short loses nothing here: the longest list is 24 biquads of five values,
    // 120 items.
    outlet_list(outlet, nullptr, static_cast<short>(count), count > 0 ? atoms.data() : nullptr);
}

// One ear's g, c1, c2, ... as five values per biquad (b0 b1 b2 a1 a2), the
// gain folded into the first biquad's feed-forward part.
void vorn_hrtfinfos_convert_taps_to_filtergraph_format(float const* taps, long numCascades, std::vector<float>& out)
{
    // The old content is dropped and the size follows the cascade count, so with 0 cascades the
    // result is an empty vector.
    out.assign(static_cast<size_t>(5 * numCascades), 0.f);
    for (long k = 0; k < numCascades; ++k) {
        // The layout of the set leaves out b0, which is 1 in each biquad before the gain is
        // applied; the filter-graph layout needs it written out.
        out[static_cast<size_t>(5 * k)] = 1.f;
        // Index 0 of taps is the gain, so biquad k starts at 4 * k + 1. For k = 1 the values
        // taps[5] to taps[8] land in out[6] to out[9]; for k = 23 the last one read is taps[96],
        // the end of the array.
        for (long i = 1; i <= 4; ++i) out[static_cast<size_t>(5 * k + i)] = taps[4 * k + i];
    }
    // Scaling b0, b1 and b2 alone multiplies the output by the gain; scaling a1 and a2 too would
    // change the filter itself. Taps 2, 0.5, 0.25, 0.1, 0.2 become 2, 1, 0.5, 0.1, 0.2. Without
    // the guard, a set of only a gain would write into an empty vector.
    if (numCascades > 0)
        for (long i = 0; i < 3; ++i) out[static_cast<size_t>(i)] *= taps[0];
}

// Recomputes everything for the stored position from the current set, ITD model and head radius,
// then sends it. Load, the source message and the setters of sourceposition, headradius and
// itdtype all end here; a change of format does not, so it shows at the next update.
void vorn_hrtfinfos_update_coefficients(vorn_hrtfinfos_t* x)
{
    // Comes before any use of hrtf, which may be null. Callers can therefore store a new value
    // first and call this without checking for a set.
    if (Disabled(x)) return;
    const Vorn::CartesianVector position(x->sourceposition[0], x->sourceposition[1], x->sourceposition[2]);
    Vorn::HrtfPoint const& point = x->hrtf->GetNearestHrtfPoint(position);
    // The lookup takes a plain string, so a missing symbol is passed as an empty name and not
    // followed as a null pointer.
    const Vorn::BinauralPanning::ITDType model = Vorn::BinauralPanning::GetITDType(x->itdtype ? x->itdtype->s_name : "");
    float first = 0.f, second = 0.f;
    // Takes the exact source position as well as the nearest point: a geometric model can follow
    // the source between measured points, while the coefficients change only from point to point.
    Vorn::BinauralPanning::ComputeMonauralDelays(model, position, point, x->headradius, first, second);
    x->itd = first - second;
    x->pointId = static_cast<t_int32>(point.index);
    // Point and delay leave before the coefficients, so a patch already has both when the filter
    // lists arrive.
    outlet_int(x->pointOutlet, x->pointId);
    outlet_float(x->itdOutlet, x->itd);
    const long n = x->numcoefficients;
    // The point stores both ears in one run, left then right. With n = 25 the left ear is 0 to 24
    // and the right ear 25 to 49.
    const size_t available = point.coefficients.size();
    for (long i = 0; i < n; ++i) {
        // A point with fewer than 2 * n values yields zeros for the rest instead of a read past
        // its end.
        x->leftbiquadscoefficients[i] = static_cast<size_t>(i) < available ? point.coefficients[static_cast<size_t>(i)] : 0.f;
        x->rightbiquadscoefficients[i] =
            static_cast<size_t>(n + i) < available ? point.coefficients[static_cast<size_t>(n + i)] : 0.f;
    }
    // The member arrays keep the set's own layout in either format; the rewritten lists are
    // temporary and exist only for the outlets.
    if (x->format == S("filtergraph~")) {
        std::vector<float> left, right;
        vorn_hrtfinfos_convert_taps_to_filtergraph_format(x->leftbiquadscoefficients, x->numcascades, left);
        vorn_hrtfinfos_convert_taps_to_filtergraph_format(x->rightbiquadscoefficients, x->numcascades, right);
        SendList(x->leftOutlet, left.data(), static_cast<long>(left.size()));
        SendList(x->rightOutlet, right.data(), static_cast<long>(right.size()));
    } else if (x->format == S("hrtffile")) {
        SendList(x->leftOutlet, x->leftbiquadscoefficients, n);
        SendList(x->rightOutlet, x->rightbiquadscoefficients, n);
    } else {
        // By now the point id and the delay have gone out and both arrays are updated; only the
        // coefficient lists are withheld.
        object_error(&x->ob, "unknown output format");
    }
    // Comes last, and also after an unknown format, because the attribute fields have changed in
    // each case.
    panshared::NotifyBox(x->box);
}

// Everything that can fail happens on a separate set before the object's own is touched. A file
// that cannot be found, has the wrong kind or cannot be parsed leaves the earlier set answering; a
// readable set of the wrong shape switches the outputs off.
void vorn_hrtfinfos_update_hrtffile(vorn_hrtfinfos_t* x)
{
    if (x->hrtffile == S("none") || panshared::IsEmptySymbol(x->hrtffile)) return;
    std::string path;
    if (!panshared::ResolveDataFile(&x->ob, x->hrtffile, path)) return;
    // The resolved name "kemar" is let through without a file extension.
    if (path != "kemar" && !panshared::Contains(path, ".coll") && !panshared::Contains(path, ".hrtf")) {
        object_error(&x->ob, "Can only load from coll or hrtf files");
        return;
    }
    // Declared outside the try block because the checks after it still need the pointer.
    Vorn::Hrtf* fresh = nullptr;
    try {
        // If the constructor throws, the language releases the memory of the new expression, so
        // the handlers have nothing to delete. They also keep a C++ exception from travelling into
        // the host's message code.
        fresh = new Vorn::Hrtf(path.c_str());
    } catch (std::exception const& e) {
        object_error(&x->ob, "%s", e.what());
        return;
    } catch (...) {
        object_error(&x->ob, "Unknown exception");
        return;
    }
    // A reference into fresh: it must not be read once fresh is deleted, so the refusal below uses
    // path for its message.
    Vorn::HrtfHeaderInfos const& h = fresh->GetHrtfHeaderInfos();
    // Counts per ear that pass are 1, 5, 9 and so on up to 97. 25 gives 6 biquads; 26 fails
    // because 25 is no multiple of 4; 101, which is 25 biquads, has the right form but does not
    // fit the arrays.
    const long n = static_cast<long>(h.numCoefficients);
    // The arrays hold 24 biquads per ear: a larger set is refused like any
    // set that is not two-channel binaural biquads.
    if (h.numChannels != 2 || h.hrtfType != Vorn::Binaural || n < 1 || (n - 1) % 4 != 0 || n > kMaxCoefficients) {
        // The object has not taken ownership yet, so the refused set has to be released here.
        delete fresh;
        object_error(&x->ob, "Error loading file %s", path.c_str());
        // This makes Disabled true although hrtf may still hold the earlier set, which stays in
        // memory until the next good load or the end of the object.
        x->hrtffile = S("none");
        return;
    }
    // Safe for a first load too, since deleting null does nothing. From here on no step refuses
    // the set, so pointer and counts change together.
    delete x->hrtf;
    x->hrtf = fresh;
    x->numcoefficients = static_cast<t_int32>(n);
    // Sets how many values the two ear attributes report, so it must not lag behind the new
    // numcoefficients.
    x->coefficientsCount = n;
    x->numcascades = static_cast<t_int32>((n - 1) / 4);
    x->owner = S(h.owner.c_str());
    x->subject = S(h.subject.c_str());
    x->copyright = S(h.copyright.c_str());
    x->numchannels = HeaderNumber(h.numChannels);
    x->numpoints = HeaderNumber(h.numPoints);
    x->samplerate = HeaderNumber(h.samplingRate);
    // Runs after all header fields are copied, as it sends those fields; the coefficients for the
    // current position follow.
    vorn_hrtfinfos_dumpinfos(x);
    vorn_hrtfinfos_update_coefficients(x);
    object_post(&x->ob, "Loaded hrtf from %s", path.c_str());
}

// Serves both the load and the read message. Without an argument the name is empty and turns into
// "none", which silences the object and keeps the last set in memory.
void vorn_hrtfinfos_load(vorn_hrtfinfos_t* x, t_symbol* name)
{
    x->hrtffile = panshared::IsEmptySymbol(name) ? S("none") : name;
    vorn_hrtfinfos_update_hrtffile(x);
}

void vorn_hrtfinfos_source(vorn_hrtfinfos_t* x, t_symbol*, long argc, t_atom* argv)
{
    // The count is tested first so that argv is not read when empty. The index must be an integer
    // atom: 1.0 is refused like 2.
    if (argc < 1 || atom_gettype(argv) != A_LONG || atom_getlong(argv) != 1) {
        object_error(&x->ob, "source index must be 1");
        return;
    }
    // Starts from the stored position so that a partial format can keep what it does not mention.
    // From 0 2 0, "azim 30" turns the source and keeps its distance of 2.
    Vorn::CartesianVector position(x->sourceposition[0], x->sourceposition[1], x->sourceposition[2]);
    unsigned int index = 0;
    // Works on the local copy, so a message that cannot be parsed leaves sourceposition as it was.
    if (!get_source_coordinates_from_atoms(&x->ob, 1, static_cast<unsigned long>(argc), argv, index, position)) return;
    x->sourceposition[0] = position.x;
    x->sourceposition[1] = position.y;
    x->sourceposition[2] = position.z;
    vorn_hrtfinfos_update_coefficients(x);
}

// One setter for all attributes that have one, told apart by name, so the names here must match
// those registered below. Values are checked before a field is written, and a refusal returns an
// error with the old value in place.
t_max_err vorn_hrtfinfos_set_attr(vorn_hrtfinfos_t* x, t_object* attr, long argc, t_atom* argv)
{
    // An empty value list counts as no change, not as an error; it also lets the branches below
    // read argv[0].
    if (argc <= 0 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    if ((name == S("hrtffile") || name == S("format") || name == S("itdtype")) &&
        !panshared::CheckName(&x->ob, name, argv))
        return MAX_ERR_GENERIC;
    if (name == S("hrtffile")) {
        // Same rule as the load message: an empty name is stored as "none".
        x->hrtffile = panshared::IsEmptySymbol(atom_getsym(argv)) ? S("none") : atom_getsym(argv);
        vorn_hrtfinfos_update_hrtffile(x);
    } else if (name == S("format")) {
        // Stored without checking it against the known formats; an unknown one is reported when
        // coefficients are next due.
        x->format = atom_getsym(argv);
    } else if (name == S("sourceposition")) {
        if (!panshared::CheckNumbers(&x->ob, name, argc, argv)) return MAX_ERR_GENERIC;
        // A short list keeps the coordinates it does not give.
        for (long k = 0; k < 3 && k < argc; ++k) x->sourceposition[k] = static_cast<float>(atom_getfloat(argv + k));
        vorn_hrtfinfos_update_coefficients(x);
    } else if (name == S("headradius")) {
        if (!panshared::CheckNumbers(&x->ob, name, argc, argv)) return MAX_ERR_GENERIC;
        x->headradius = static_cast<float>(atom_getfloat(argv));
        vorn_hrtfinfos_update_coefficients(x);
    } else if (name == S("itdtype")) {
        x->itdtype = atom_getsym(argv);
        // The unknown name stays in the attribute, and the update below still runs.
        if (!Vorn::BinauralPanning::IsITDTypeName(x->itdtype->s_name))
            object_warn(&x->ob, "unknown itdtype %s: the measured ITD is used", x->itdtype->s_name);
        vorn_hrtfinfos_update_coefficients(x);
    } else if (name == S("leftbiquadscoefficients") || name == S("rightbiquadscoefficients")) {
        float* target = name == S("leftbiquadscoefficients") ? x->leftbiquadscoefficients : x->rightbiquadscoefficients;
        // Capped by the current count, which is 0 before a first load and at most 97 afterwards,
        // so a long list cannot run past the array. Values set here last until the next update
        // overwrites them.
        const long n = argc < x->coefficientsCount ? argc : x->coefficientsCount;
        for (long k = 0; k < n; ++k) target[k] = static_cast<float>(atom_getfloat(argv + k));
    } else {
        object_error(&x->ob, "unknown attribute %s", name->s_name);
        return MAX_ERR_GENERIC;
    }
    return MAX_ERR_NONE;
}

void vorn_hrtfinfos_assist(vorn_hrtfinfos_t*, void*, long direction, long index, char* text)
{
    // Listed in the order of the outlet fields of the struct, so the index selects the text
    // directly; the range test below must match the number of entries.
    static char const* const outlets[] = {"left ear coefficients", "right ear coefficients", "itd", "point id", "infos"};
    if (direction == ASSIST_INLET && index == 0) std::snprintf(text, 256, "inlet");
    if (direction == ASSIST_OUTLET && index >= 0 && index < 5) std::snprintf(text, 256, "%s", outlets[index]);
}

// Also runs when construction gives up halfway through object_free, so it may rely only on fields
// set before that point.
void vorn_hrtfinfos_free(vorn_hrtfinfos_t* x)
{
    delete x->hrtf;
    x->hrtf = nullptr;
}

void* vorn_hrtfinfos_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_hrtfinfos_t*>(object_alloc(vorn_hrtfinfos_class));
    if (!x) return nullptr;
    x->box = gensym("#B")->s_thing;
    // Must be set before any path to object_free, because the free method deletes this pointer.
    x->hrtf = nullptr;
    x->numcoefficients = 0;
    x->numcascades = 0;
    // With a count of 0 the ear attributes report no values until a set is loaded.
    x->coefficientsCount = 0;
    x->sourcepositionCount = 3;
    x->hrtffile = S("none");
    x->format = S("filtergraph~");
    x->owner = S("none");
    x->subject = S("none");
    x->copyright = S("none");
    x->headradius = Vorn::VornDefaultParameters::DefaultHeadRadius;
    x->itdtype = S("measurement");
    // The outlets have to exist before the attributes are processed: an hrtffile among the box
    // arguments loads its set and sends during construction.
    x->leftOutlet = outlet_new(x, nullptr);
    x->rightOutlet = outlet_new(x, nullptr);
    x->itdOutlet = outlet_new(x, nullptr);
    x->pointOutlet = outlet_new(x, nullptr);
    x->infosOutlet = outlet_new(x, nullptr);
    t_dictionary* d = object_dictionaryarg(argc, argv);
    if (!d) {
        object_error(&x->ob, "couldnt process dictionnary");
        // object_free calls the free method and releases the allocation, so x must not be used
        // afterwards.
        object_free(x);
        return nullptr;
    }
    // Runs last so that values typed in the box replace the defaults above. It goes through the
    // setters, so they meet an object whose fields and outlets are ready.
    attr_dictionary_process(x, d);
    return x;
}

}  // namespace

// Builds the class when the host loads the external: messages, then attributes bound to struct
// fields by offset, then registration once all is in place. Attributes a user may change carry the
// shared setter. The readOnly ones are closed to users and are written by the load and update
// steps. The clip filter on headradius has a lower limit of 0 and no upper one, while those on the
// two counts use both limits.
VORN_EXT_MAIN
{
    (void)r;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    t_class* c = class_new("vorn.hrtf.infos", (method)vorn_hrtfinfos_new, (method)vorn_hrtfinfos_free,
                           sizeof(vorn_hrtfinfos_t), nullptr, A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    vorn_hrtfinfos_class = c;
    tarnomax::class_addstandardmessages(c, false, false);
    class_addmethod(c, (method)vorn_hrtfinfos_dumpinfos, "hrtfinfo", 0);
    class_addmethod(c, (method)vorn_hrtfinfos_load, "load", A_DEFSYM, 0);
    class_addmethod(c, (method)vorn_hrtfinfos_load, "read", A_DEFSYM, 0);
    class_addmethod(c, (method)vorn_hrtfinfos_source, "source", A_GIMME, 0);
    class_addmethod(c, (method)vorn_hrtfinfos_assist, "assist", A_CANT, 0);

    panshared::AddDocumentationAttributes(
        c, offsetof(vorn_hrtfinfos_t, classdescription), offsetof(vorn_hrtfinfos_t, externalversion),
        "Retrieves information from hrtf files or coll files (only for biquads filters - no FIR)");
    t_symbol* lng = S("long");
    t_symbol* sym = S("symbol");
    t_symbol* f32 = S("float32");
    const method set = (method)vorn_hrtfinfos_set_attr;
    const long readOnly = ATTR_SET_OPAQUE_USER;

    class_addattr(c, attr_offset_new("hrtffile", sym, 0, nullptr, set, offsetof(vorn_hrtfinfos_t, hrtffile)));
    panshared::ClassText(c, "hrtffile", "label", "hrtf file");
    panshared::ClassText(c, "hrtffile", "style", "file");
    panshared::ClassParse(c, "hrtffile", "default", sym, "none");
    class_addattr(c, attr_offset_new("format", sym, 0, nullptr, set, offsetof(vorn_hrtfinfos_t, format)));
    panshared::ClassText(c, "format", "label", "output format for coeff");
    panshared::ClassText(c, "format", "style", "enum");
    panshared::ClassParse(c, "format", "enumvals", sym, "filtergraph~ hrtffile");
    panshared::ClassParse(c, "format", "default", sym, "filtergraph~");
    class_addattr(c, attr_offset_array_new("sourceposition", f32, 3, 0, nullptr, set,
                                           offsetof(vorn_hrtfinfos_t, sourcepositionCount),
                                           offsetof(vorn_hrtfinfos_t, sourceposition)));
    panshared::ClassText(c, "sourceposition", "label", "source position (xyz)");

    t_object* a = attr_offset_new("numcascades", lng, readOnly, nullptr, nullptr, offsetof(vorn_hrtfinfos_t, numcascades));
    attr_addfilter_clip(a, 0, kMaxCascades, 1, 1);
    class_addattr(c, a);
    panshared::ClassText(c, "numcascades", "label", "number of cascades");
    panshared::ClassParse(c, "numcascades", "default", lng, "0");
    panshared::ClassParse(c, "numcascades", "minvalue", lng, "0.000000");
    panshared::ClassParse(c, "numcascades", "maxvalue", lng, "24.000000");
    a = attr_offset_new("numcoefficients", lng, readOnly, nullptr, nullptr, offsetof(vorn_hrtfinfos_t, numcoefficients));
    attr_addfilter_clip(a, 0, kMaxCoefficients, 1, 1);
    class_addattr(c, a);
    panshared::ClassText(c, "numcoefficients", "label", "number of coefficients");
    panshared::ClassParse(c, "numcoefficients", "default", lng, "0");
    panshared::ClassParse(c, "numcoefficients", "minvalue", lng, "0.000000");
    panshared::ClassParse(c, "numcoefficients", "maxvalue", lng, "97.000000");
    class_addattr(c, attr_offset_array_new("leftbiquadscoefficients", f32, kMaxCoefficients, readOnly, nullptr, set,
                                           offsetof(vorn_hrtfinfos_t, coefficientsCount),
                                           offsetof(vorn_hrtfinfos_t, leftbiquadscoefficients)));
    panshared::ClassText(c, "leftbiquadscoefficients", "label", "biquads coefficients for left ear");
    class_addattr(c, attr_offset_array_new("rightbiquadscoefficients", f32, kMaxCoefficients, readOnly, nullptr, set,
                                           offsetof(vorn_hrtfinfos_t, coefficientsCount),
                                           offsetof(vorn_hrtfinfos_t, rightbiquadscoefficients)));
    panshared::ClassText(c, "rightbiquadscoefficients", "label", "biquads coefficients for right ear");
    class_addattr(c, attr_offset_new("itd", f32, readOnly, nullptr, nullptr, offsetof(vorn_hrtfinfos_t, itd)));
    panshared::ClassText(c, "itd", "label", "itd (msec)");
    panshared::ClassParse(c, "itd", "default", f32, "0.000000");
    class_addattr(c, attr_offset_new("pointId", lng, readOnly, nullptr, nullptr, offsetof(vorn_hrtfinfos_t, pointId)));
    panshared::ClassText(c, "pointId", "label", "id of the current hrtf point");
    panshared::ClassParse(c, "pointId", "default", lng, "0");
    struct Info {
        char const* name;
        t_symbol* type;
        // Byte position of the field in the object struct; it has to belong to a field of the kind
        // named by type, since the host reads the memory there as that type.
        long offset;
        char const* label;
        // Written as text whatever the type is, because the default is parsed from a string.
        char const* def;
    };
    const Info infos[] = {{"owner", sym, offsetof(vorn_hrtfinfos_t, owner), "hrtf owner", "none"},
                          {"subject", sym, offsetof(vorn_hrtfinfos_t, subject), "hrtf subject", "none"},
                          {"copyright", sym, offsetof(vorn_hrtfinfos_t, copyright), "hrtf copyright", "none"},
                          {"numchannels", lng, offsetof(vorn_hrtfinfos_t, numchannels), "number of channels", "0"},
                          {"numpoints", lng, offsetof(vorn_hrtfinfos_t, numpoints), "number of points", "0"},
                          {"samplerate", lng, offsetof(vorn_hrtfinfos_t, samplerate), "sampling rate", "0"}};
    for (Info const& t : infos) {
        // No getter or setter is given, so the host reads the field directly and sees the new
        // values as soon as a load has stored them.
        class_addattr(c, attr_offset_new(t.name, t.type, readOnly, nullptr, nullptr, t.offset));
        panshared::ClassText(c, t.name, "label", t.label);
        panshared::ClassParse(c, t.name, "default", t.type, t.def);
    }
    class_addattr(c, attr_offset_new("itdtype", sym, 0, nullptr, set, offsetof(vorn_hrtfinfos_t, itdtype)));
    panshared::ClassText(c, "itdtype", "label", "itd type");
    panshared::ClassText(c, "itdtype", "style", "enum");
    panshared::ClassParse(c, "itdtype", "enumvals", sym, "basic woodworth measurement larcherjot savioja miller");
    panshared::ClassParse(c, "itdtype", "default", sym, "measurement");
    a = attr_offset_new("headradius", f32, 0, nullptr, set, offsetof(vorn_hrtfinfos_t, headradius));
    attr_addfilter_clip(a, 0, 0, 1, 0);
    class_addattr(c, a);
    panshared::ClassText(c, "headradius", "label", "listener head radius [m]");
    panshared::ClassParse(c, "headradius", "default", f32, "0.087500");
    panshared::ClassParse(c, "headradius", "minvalue", f32, "0.000000");

    class_register(gensym("box"), c);
}
