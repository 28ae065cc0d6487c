// vorn.converter: re-emits "source", "speaker" and "speakers" messages in
// the output coordinate format. Stateless: every message starts from the
// origin, so formats that change only some coordinates are refused.
#include "UtilityShared.h"

#include "maxapi/MaxApi.h"
#include "maxintegration/TarnoMax.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

namespace {

// The largest source count handed to the parser of the "source" message.
constexpr unsigned int kMaxSources = 64;
// Also sizes the two stack arrays of the "speakers" handler: 128 positions and 1 + 3 * 128 = 385
// atoms. A larger value costs stack, and the atom count must still fit the short that the outlet
// call takes.
constexpr unsigned int kMaxSpeakers = 128;

struct vorn_converter_t {
    // Comes first because the host takes the start of the object for its own header.
    t_object header;
    t_object* box;
    t_symbol* classdescription;
    t_symbol* externalversion;
    void* speakersOutlet;
    void* sourceOutlet;
    // Goes with stride and format below. WritePoint uses the first two and each outgoing message
    // carries the third, so a change to one without the others would label coordinates wrongly.
    CoordinatesFormat outputFormat;
    unsigned int stride;
    t_symbol* format;
};

t_class* vorn_converter_class = nullptr;

// Formats are accepted by name, and one that is not listed falls to the default and is refused. A
// new format needs a case here before messages may use it.
bool IsCompleteFormat(CoordinatesFormat f)
{
    switch (f) {
    case CoordinatesFormat_xyz:
    case CoordinatesFormat_xy:
    case CoordinatesFormat_ade:
    case CoordinatesFormat_aed:
    case CoordinatesFormat_ae:
    case CoordinatesFormat_ad:
    case CoordinatesFormat_az:
    case CoordinatesFormat_vorn3:
    case CoordinatesFormat_wfs: return true;
    default: return false;
    }
}

// The format symbol at `at`, if any, must name a complete format; false
// (after the report) when the message must be dropped. Writes the stride of
// the format found (0 when the place holds no symbol).
bool CheckFormat(vorn_converter_t* x, long argc, t_atom* argv, long at, unsigned int& stride)
{
    // Zero tells the plural handler that no format was named, so that it counts plain triples.
    stride = 0;
    // The place is checked against argc before the atom is read, so an empty message passes here
    // and is left to the parser.
    if (at >= argc || atom_gettype(&argv[at]) != A_SYM) return true;
    CoordinatesFormat f;
    if (!GetCoordinatesFormat(atom_getsym(&argv[at]), f)) {
        object_error(&x->header, "unknown coordinate type");
        return false;
    }
    if (!IsCompleteFormat(f)) {
        object_error(&x->header, "cannot use this coordinates format");
        return false;
    }
    stride = GetCoordinatesFormatStride(f);
    return true;
}

// Index, format symbol and the position in the output format.
long WritePoint(vorn_converter_t* x, tarnomax::Point3 const& p, t_atom* atoms)
{
    // Held to three because the callers reserve three atoms for each point.
    const int stride = static_cast<int>(std::min(x->stride, 3u));
    // A position that cannot be converted goes out as zeros. The message keeps its length, and in
    // a list the later speakers keep their places.
    if (!coordinates2atoms(p, x->outputFormat, stride, atoms)) {
        for (int k = 0; k < stride; ++k) atom_setfloat(&atoms[k], 0.);
    }
    // The number of atoms written, by which the callers move on. With a stride of 2, point i of a
    // list starts at atom 1 + 2 * i.
    return stride;
}

void SendPoint(vorn_converter_t* x, void* outlet, t_symbol* selector, unsigned int index, tarnomax::Point3 const& p)
{
    // Index, format symbol and at most three coordinates.
    t_atom atoms[2 + 3];
    // Indices count from 0 inside and from 1 in messages: index 0 is sent as 1.
    atom_setlong(&atoms[0], static_cast<t_atom_long>(index) + 1);
    atom_setsym(&atoms[1], x->format);
    const long n = 2 + WritePoint(x, p, atoms + 2);
    outlet_anything(outlet, selector, static_cast<short>(n), atoms);
}

long FormatPlace(long argc, t_atom* argv)
{
    // Tells where a format symbol would stand: at 1 after a whole-number index, as in "source 2
    // ade ...", and at 0 without one. A leading float is not taken for an index.
    return argc > 0 && atom_gettype(&argv[0]) == A_LONG ? 1 : 0;
}

void vorn_converter_source(vorn_converter_t* x, t_symbol*, long argc, t_atom* argv)
{
    unsigned int stride;
    // Runs before the parser, so an unknown or partial format is reported and dropped without
    // being read against the origin. The stride it returns is of use only to the plural handler.
    if (!CheckFormat(x, argc, argv, FormatPlace(argc, argv), stride)) return;
    tarnomax::Point3 p{0.f, 0.f, 0.f};
    unsigned int index = 0;
    if (!get_source_coordinates_from_atoms(&x->header, kMaxSources, static_cast<unsigned long>(argc), argv, index, p)) {
        object_error(&x->header, "unknown source message");
        return;
    }
    SendPoint(x, x->sourceOutlet, _tarnomax_common_symbols->s_source, index, p);
}

void vorn_converter_speaker(vorn_converter_t* x, t_symbol*, long argc, t_atom* argv)
{
    unsigned int stride;
    if (!CheckFormat(x, argc, argv, FormatPlace(argc, argv), stride)) return;
    tarnomax::Point3 p{0.f, 0.f, 0.f};
    unsigned int index = 0;
    // Takes the position before the index, the other way round from the source parser. A failure
    // sends nothing and adds no message here.
    if (!get_speaker_coordinates_from_atoms(&x->header, kMaxSpeakers, static_cast<unsigned long>(argc), argv, p, index)) {
        return;
    }
    SendPoint(x, x->speakersOutlet, _tarnomax_common_symbols->s_speaker, index, p);
}

void vorn_converter_speakers(vorn_converter_t* x, t_symbol*, long argc, t_atom* argv)
{
    unsigned int stride = 0;
    if (!CheckFormat(x, argc, argv, 0, stride)) return;
    // With a format symbol the symbol itself is not a coordinate: nine atoms at stride 2 make (9 -
    // 1) / 2 = 4 speakers. Without one, nine numbers make 9 / 3 = 3. The division drops an
    // unfinished last point from the count.
    long n = stride ? (argc - 1) / static_cast<long>(stride) : argc / 3;
    // Too few values for a single speaker: nothing is sent, not even an empty list.
    if (n <= 0) return;
    // More than the outgoing message can hold: the parser reads the first ones and warns.
    n = std::min<long>(n, kMaxSpeakers);
    // Starts with every position at the origin, so a place the parser leaves unwritten has a
    // defined value.
    tarnomax::Point3 positions[kMaxSpeakers] = {};
    if (!get_speakers_coordinates_from_atoms(&x->header, static_cast<unsigned int>(n), static_cast<unsigned long>(argc),
                                             argv, positions)) {
        return;
    }
    t_atom atoms[1 + 3 * kMaxSpeakers];
    atom_setsym(&atoms[0], x->format);
    // Atom 0 holds the format, so the coordinates start at 1 and count is both the next free place
    // and the final length.
    long count = 1;
    for (long i = 0; i < n; ++i) count += WritePoint(x, positions[i], atoms + count);
    // The count is at most 385, well within a short.
    outlet_anything(x->speakersOutlet, _tarnomax_common_symbols->s_speakers, static_cast<short>(count), atoms);
}

t_max_err vorn_converter_attr_set(vorn_converter_t* x, t_object* attr, long argc, t_atom* argv)
{
    // An empty list changes nothing and is no error.
    if (argc < 1 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    if (name != _tarnomax_common_symbols->s_format) {
        object_error(&x->header, "unknown attribute %s", name->s_name);
        return MAX_ERR_GENERIC;
    }
    t_symbol* canonical = nullptr;
    // Updates the format and its stride together in the object, and gives the standard spelling of
    // the name through the last argument.
    get_coordinates_format_and_stride(argv, &x->header, x->outputFormat, x->stride, &canonical);
    // Stays null when the call supplies no name; the symbol sent with each message is then left
    // alone.
    if (canonical) x->format = canonical;
    vornutility::NotifyBox(x->box);
    return MAX_ERR_NONE;
}

void vorn_converter_assist(vorn_converter_t*, void*, long kind, long index, char* text)
{
    if (kind == ASSIST_INLET) {
        std::snprintf(text, 256, "sources or speakers");
    } else {
        // Outlet 0 is the source outlet because it is created first; the texts have to follow that
        // order.
        std::snprintf(text, 256, "%s", index == 0 ? "source" : "speakers");
    }
}

void* vorn_converter_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_converter_t*>(object_alloc(vorn_converter_class));
    if (!x) return nullptr;
    // The host binds the box to this symbol while the object is being created, so it must be read
    // here and kept for later notifications.
    x->box = gensym("#B")->s_thing;
    vornutility::SetClassInfo(&x->classdescription, &x->externalversion, "Converts between coordinates formats");
    // The three fields are set as a matching set before the arguments are read, so a box without a
    // format sends ade with three coordinates.
    x->format = _vorn_common_symbols->s_ade;
    x->outputFormat = CoordinatesFormat_ade;
    x->stride = 3;
    // This host numbers outlets in creation order, leftmost first.
    x->sourceOutlet = outlet_new(x, nullptr);
    x->speakersOutlet = outlet_new(x, nullptr);
    // A failure gives the object back to the host and returns null, so no box is made.
    if (!vornutility::ApplyBoxArguments(&x->header, argc, argv, {"format"})) {
        object_free(x);
        return nullptr;
    }
    return x;
}

}  // namespace

// Both spellings, "speaker" and "loudspeaker" with their plurals, lead to the same handlers. No
// free method is registered, as the handlers keep nothing allocated between messages. The format
// menu lists the names of IsCompleteFormat apart from wfs.
VORN_EXT_MAIN
{
    (void)r;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    t_class* c = class_new("vorn.converter", (method)vorn_converter_new, nullptr, sizeof(vorn_converter_t), nullptr,
                           A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    vorn_converter_class = c;
    tarnomax::class_addstandardmessages(c, false, false);
    class_addmethod(c, (method)vorn_converter_source, "source", A_GIMME, 0);
    class_addmethod(c, (method)vorn_converter_speaker, "speaker", A_GIMME, 0);
    class_addmethod(c, (method)vorn_converter_speaker, "loudspeaker", A_GIMME, 0);
    class_addmethod(c, (method)vorn_converter_speakers, "speakers", A_GIMME, 0);
    class_addmethod(c, (method)vorn_converter_speakers, "loudspeakers", A_GIMME, 0);
    class_addmethod(c, (method)vorn_converter_assist, "assist", A_CANT, 0);
    vornutility::AddClassInfoAttributes(c, offsetof(vorn_converter_t, classdescription),
                                        offsetof(vorn_converter_t, externalversion),
                                        "Converts between coordinates formats");
    t_symbol* sym = gensym("symbol");
    class_addattr(c, attr_offset_new("format", sym, 0, nullptr, (method)vorn_converter_attr_set,
                                     offsetof(vorn_converter_t, format)));
    vornutility::AddText(c, "format", "label", "output coordinate format");
    vornutility::AddProperty(c, "format", "default", sym, "ade");
    vornutility::AddProperty(c, "format", "style", sym, "enum");
    vornutility::AddProperty(c, "format", "enumvals", sym, "aed xyz xy ae ade az ad vorn3");
    vornutility::AddProperty(c, "format", "order", sym, "1");
    class_register(gensym("box"), c);
}
