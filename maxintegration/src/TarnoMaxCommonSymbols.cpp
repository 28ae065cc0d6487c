// Filling the two symbol tables.
#include "maxintegration/TarnoMaxCommonSymbols.h"

namespace {

// Fill copies these texts by position, so entry i must belong to the i-th symbol pointer of
// t_vorn_common_symbols_table. Adding a symbol means changing the struct, this list and the count
// 120 together; with too few texts the tail of the array would hold null pointers that go to
// gensym. Case matters: g0 and G0 are two symbols.
const char* const kVornTexts[120] = {
    "ad", "ade", "ae", "aed", "air", "airfreq", "angular", "azim++",
    "bril", "cascade", "cluster", "cluster_distr", "cluster_end", "cluster_start", "crit", "crossearselection",
    "crossfadetime", "dbap", "decoding", "delayscorrection", "direct", "dist++", "distanceattenuation", "distr",
    "drop", "dropmode", "early", "early_distr", "early_end", "early_shape", "early_start", "early_width",
    "elev", "elev++", "env", "face", "fact", "g0", "G0", "gh",
    "Gh", "gl", "Gl", "gm", "Gm", "Q", "interpolationtime", "tr0",
    "trl", "trm", "trh", "times", "hlshelf", "x++", "y++", "z++",
    "vorn3", "low", "infinite", "sum", "numdelays", "null", "panr", "transaural",
    "nearfield", "room", "params", "numspeakers", "numinternals", "numreverbs", "vornnamespace", "sourcespositions",
    "speakerspositions", "hrtffile", "nearfieldhrtffile", "nfcompensationfilters", "pres", "warmth", "prer", "revp",
    "gainscorrection", "sourcemute", "sourcesolo", "pan_rev", "modaldensity", "sourceinputgain", "sourceoutputgain", "roominputgain",
    "roomoutputgain", "vbap", "hoa2d", "hoa3d", "orientationmode", "reverb_start", "roomairabsorption", "roomairrolloff",
    "numcascades", "reverberance", "heaviness", "liveness", "listener", "listenerposition", "listeneryaw", "listenerpitch",
    "listenerroll", "transauralfile", "showgains", "showcriteria", "showviewer", "speakerseq", "speakerstimealignment", "reverbid",
    "rpy", "outputfiltersfreq", "outputfiltersQ", "outputfiltersgain", "outputfilterstype", "sourceairabsorption", "roomactive", "multipleoutlets",
};

// The same positional rule ties these 142 texts to t_tarnomax_common_symbols_table. The list is
// not strictly sorted: the comma sits at index 24, between color and default, so sorting it again
// would shift the entries before it into the wrong fields.
const char* const kTarnomaxTexts[142] = {
    "active", "annotation", "aperture", "area", "areas", "attr_modified", "axis", "az",
    "azim", "azimuth", "background", "bang", "binaural", "blocksize", "bpatcher", "buffer",
    "buffer_modified", "buffer~", "bypass", "category", "channel", "clear", "cm", "color",
    ",", "default", "deg", "delay", "delays", "description", "dirty", "dist",
    "distance", "dontreset", "doppler", "end", "enumvals", "false", "fh", "filter",
    "fir", "fl", "free", "freq", "freqs", "format", "front", "gain",
    "gains", "getname", "globalsymbol_binding", "globalsymbol_unbinding", "hidden", "hint", "ignoreclick", "iir",
    "inputlevel", "invisible", "kemar", "label", "length", "level", "list", "locked",
    "m", "matrix", "max", "maxvalue", "min", "minvalue", "mm", "mute",
    "name", "nativewindow", "none", "normalize", "numchannels", "numinputs", "numoutputs", "numsources",
    "offset", "omni", "options", "order", "orientation", "output", "outputlevel", "oversampling",
    "panning", "patching_position", "patching_rect", "patching_size", "patcherview", "perform", "pitch", "presentation",
    "presentation_position", "presentation_rect", "presentation_size", "rad", "radius", "recallpreset", "rect", "renderer",
    "reset", "reverb", "rms", "roll", "rolloff", "samplerate", "samples", "shape",
    "size", "sizeinsamps", "solo", "source", "speaker", "speakers", "start", "status",
    "subtype", "taps", "threshold", "top", "true", "type", "units", "varname",
    "verbose", "weights", "wfs", "width", "windowsize", "windowtitle", "x", "xy",
    "xyz", "y", "yaw", "z", "zoom", "zoomfactor",
};

// Treats a table struct as a flat array of symbol pointers, which holds as long as the struct
// consists of nothing but count consecutive t_symbol pointers.
void Fill(t_symbol** slots, const char* const* texts, int count)
{
    // gensym returns the one symbol registered for a text, so symbols can be compared by pointer,
    // and filling a table again stores the same pointers.
    for (int i = 0; i < count; ++i) slots[i] = gensym(texts[i]);
}

}  // namespace

extern "C" {

// Both tables have static storage, so their entries are null until the matching gettable function
// has run.
t_vorn_common_symbols_table the_vorn_common_symbols_table;
t_tarnomax_common_symbols_table the_tarnomax_common_symbols_table;
// These pointers stay null until the init functions run; calling a gettable function fills its
// table but leaves the pointer alone.
t_vorn_common_symbols_table* _vorn_common_symbols = nullptr;
t_tarnomax_common_symbols_table* _tarnomax_common_symbols = nullptr;

t_vorn_common_symbols_table* vorn_common_symbols_gettable(void)
{
    // The count has to match both the array length and the number of pointers in the struct, as
    // Fill checks neither.
    Fill(reinterpret_cast<t_symbol**>(&the_vorn_common_symbols_table), kVornTexts, 120);
    return &the_vorn_common_symbols_table;
}

t_vorn_common_symbols_table* vorn_common_symbols_init(void)
{
    _vorn_common_symbols = vorn_common_symbols_gettable();
    return _vorn_common_symbols;
}

t_tarnomax_common_symbols_table* tarnomax_common_symbols_gettable(void)
{
    Fill(reinterpret_cast<t_symbol**>(&the_tarnomax_common_symbols_table), kTarnomaxTexts, 142);
    return &the_tarnomax_common_symbols_table;
}

// Unlike the vorn init, this one also sets up the host's own symbol table, and does so before
// filling the table here.
t_tarnomax_common_symbols_table* tarnomax_common_symbols_init(void)
{
    common_symbols_init();  // the host's table (dump outlet name and the like)
    _tarnomax_common_symbols = tarnomax_common_symbols_gettable();
    return _tarnomax_common_symbols;
}

}  // extern "C"
