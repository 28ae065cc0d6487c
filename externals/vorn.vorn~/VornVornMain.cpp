// Class registration of vorn.vorn~: the standard and renderer messages, the
// two class-information attributes and the 65 renderer attributes with their
// properties, defaults and clip ranges.
#include "VornVorn.h"

#include "decoders/VornDecoder.h"
#include "filters/VornBiquadFrequencyResponse.h"
#include "filters/VornEqualizer.h"
#include "pan/VornPan.h"
#include "room/VornDefaultParameters.h"
#include "room/VornRuzo.h"

#include <cstddef>
#include <cstdio>
#include <string>

// Builds the Max class when the external loads: the entry point creates it, binds messages to
// their handlers, then adds the class-information attributes and the renderer attributes before
// registering it with the host. Renderer attributes are described as tables of rows, made by small
// helpers that fill in what a family shares, such as category, capacity and count field. Register
// turns one row into an attribute with its accessors, clip filter and properties. Rows refer to
// storage by byte offset into vorn_vorn_t, so they hold no instance data. The class pointer stays
// null until registration is finished.
t_class* vorn_vorn_class = nullptr;

namespace {

using P = Vorn::VornDefaultParameters;
using vornvorn::kMaxOutputFilters;
using vornvorn::kMaxRooms;
using vornvorn::kMaxSources;
using vornvorn::kMaxSpeakerSlots;

// Value types a row can take. The choice also decides how the text of the default and the limits
// is parsed, since Register hands the matching type symbol to the parser.
enum class Kind { Long, Float, Symbol };

// One renderer attribute as registered; capacity 0 makes a scalar.
struct AttrRow {
    // Doubles as the lookup key: Register adds the attribute, then finds it again and attaches its
    // properties by this name, so no two rows may share one.
    const char* name;
    Kind kind;
    // Counts single values, not sources or speakers: a position takes three slots, so
    // sourcespositions has kMaxSources * 3.
    long capacity;
    // Byte offset in vorn_vorn_t of the scalar, or of the first element of the array.
    size_t field;
    // Byte offset of the member that says how many array values are in use. Several rows may share
    // one, and then report the same length; scalars pass 0 and it is not read.
    size_t countField;
    const char* category;
    const char* label;
    std::string defaultText;  // empty: no default
    // When false, min and max are ignored, which is why unclipped rows can pass 0 for both.
    bool hasRange;
    double min;
    double max;
    bool dontreset;
    // Null units, style or description leave that property off. Category and label are used
    // without a check, so a row has to supply both.
    const char* units;
    const char* style;
    const char* description;
    // Choices separated by spaces, which the parser splits into one atom each; empty means no list
    // is attached.
    std::string enumvals;
};

// Maps a row's kind to the type name Max expects. The name fixes how the bytes at the offset are
// read, so it has to agree with the type of the member in vorn_vorn_t.
t_symbol* TypeSymbol(Kind k)
{
    switch (k) {
    case Kind::Long: return gensym("long");
    // float32 means 32-bit storage, so the member must be a float, not a double.
    case Kind::Float: return gensym("float32");
    // Leaves the switch for the shared return below, so the function also returns a value should a
    // kind outside the enumeration reach it.
    case Kind::Symbol: break;
    }
    return gensym("symbol");
}

// Gives fixed notation with six decimals, so 0.5 becomes "0.500000" and anything that rounds below
// 0.000001 becomes "0.000000".
std::string FloatText(float v)
{
    // Room enough for the longest finite float: 39 digits, sign, point, six decimals and the
    // terminator take 48 characters.
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(v));
    return text;
}

std::string LongText(long v)
{
    // A 64-bit long needs at most 20 characters with its sign, plus the terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%ld", v);
    return text;
}

// The element's text over the array's whole capacity.
std::string Repeat(std::string const& element, long times)
{
    std::string text;
    // Puts a space between elements but none at the ends: "1" taken 3 times gives "1 1 1". An
    // element may itself be a list, as with the six-number filter defaults. Zero times gives an
    // empty text, which Register takes as no default.
    for (long i = 0; i < times; ++i) {
        if (i) text += ' ';
        text += element;
    }
    return text;
}

// Attaches a text property as one symbol, spaces included. Use it for labels and descriptions; the
// parsing call would split "number of sources" into three atoms.
void AddSymbolProperty(t_class* c, const char* attr, const char* prop, const char* text)
{
    class_attr_addattr_format(c, attr, prop, gensym("symbol"), 0, "s", gensym(text));
}

// Creates the attribute for one row, adds it to the class, then sets accessors and properties. The
// properties are attached by name, so the attribute must already be in the class. A null setter
// leaves storing the value to Max.
void Register(t_class* c, AttrRow const& a, method setter)
{
    t_symbol* type = TypeSymbol(a.kind);
    // The array constructor takes the count offset before the data offset. Both are plain longs,
    // so swapping them would compile and make Max read a value as the length. The array setter is
    // left null here and installed below.
    t_object* attr = a.capacity > 0
                         ? attr_offset_array_new(a.name, type, a.capacity, 0, nullptr, nullptr,
                                                 static_cast<long>(a.countField), static_cast<long>(a.field))
                         : attr_offset_new(a.name, type, 0, nullptr, setter, static_cast<long>(a.field));
    class_addattr(c, attr);
    // Fetches the attribute back from the class so that the accessors and the filter go onto the
    // registered one.
    t_object* registered = class_attr_get(c, gensym(a.name));
    // With no custom getter, Max reads the value straight from the offset, using the count member
    // for arrays.
    object_method(registered, gensym("setmethod"), gensym("get"), static_cast<method>(nullptr));
    // This is where array attributes receive their setter; for scalars it repeats the one given at
    // construction.
    object_method(registered, gensym("setmethod"), gensym("set"), setter);
    if (a.hasRange) {
        // The two 1s switch on the lower and the upper bound. Values outside are limited, not
        // refused: 100 sent to numsources becomes 64, and 0 becomes 1.
        attr_addfilter_clip(registered, a.min, a.max, 1, 1);
        // The limits are also published as properties, which describe the range while the filter
        // enforces it. They are written as float text even for long attributes, so 64 goes in as
        // "64.000000" and is parsed under the attribute's own type.
        class_attr_addattr_parse(c, a.name, "maxvalue", type, 0, FloatText(static_cast<float>(a.max)).c_str());
        class_attr_addattr_parse(c, a.name, "minvalue", type, 0, FloatText(static_cast<float>(a.min)).c_str());
    }
    // Parsed with the attribute's type, so an array default becomes a list with one atom per slot.
    // The two position arrays have no default text and skip this.
    if (!a.defaultText.empty()) class_attr_addattr_parse(c, a.name, "default", type, 0, a.defaultText.c_str());
    if (a.dontreset) class_attr_addattr_parse(c, a.name, "dontreset", gensym("long"), 0, "1");
    AddSymbolProperty(c, a.name, "label", a.label);
    if (a.units) AddSymbolProperty(c, a.name, "units", a.units);
    // The parser is enough here and for the category, as the values used are single words such as
    // "onoff" or "reverbs".
    if (a.style) class_attr_addattr_parse(c, a.name, "style", gensym("symbol"), 0, a.style);
    // Must go through the parser, since the choices have to become separate atoms rather than one
    // long symbol.
    if (!a.enumvals.empty()) class_attr_addattr_parse(c, a.name, "enumvals", gensym("atom"), 0, a.enumvals.c_str());
    if (a.description) AddSymbolProperty(c, a.name, "description", a.description);
    class_attr_addattr_parse(c, a.name, "category", gensym("symbol"), 0, a.category);
}

// Takes nested members too, as in head.mute. It has to be defined before the row helpers, which
// use it for their shared count fields, and is undefined after the tables so that the short name
// does not leak further.
#define F(member) offsetof(vorn_vorn_t, member)

// Builds a single-value row in the "options" category. Capacity 0 steers Register to the scalar
// constructor, and the count offset is an unused 0. The default is given as text, so it must parse
// under the row's kind.
AttrRow Scalar(const char* name, Kind kind, size_t field, const char* label, std::string def, bool range,
                double min, double max, bool dontreset, const char* style = nullptr,
                const char* description = nullptr)
{
    return AttrRow{name, kind, 0, field, 0, "options", label, std::move(def), range, min, max, dontreset,
                    nullptr, style, description, {}};
}

// A per-source float array with the library's default and limits.
AttrRow SourceFloat(const char* name, size_t field, const char* label, float def, bool range, float min, float max,
                     const char* units = nullptr, const char* description = nullptr)
{
    // Rows made here share sources_count, so they report the same number of values. The default is
    // spelled out for all kMaxSources slots, not just for the sources in use.
    return AttrRow{name, Kind::Float, kMaxSources, field, F(sources_count), "sources", label,
                    Repeat(FloatText(def), kMaxSources), range, min, max, false, units, nullptr, description, {}};
}

AttrRow SourceLong(const char* name, size_t field, const char* label, long def, bool range, bool dontreset = false)
{
    // The range, when asked for, is fixed at 0 to 1, which suits on/off flags. A row holding
    // anything larger must pass false for range, as reverbid does, or its values would be cut to
    // 1.
    return AttrRow{name, Kind::Long, kMaxSources, field, F(sources_count), "sources", label,
                    Repeat(LongText(def), kMaxSources), range, 0, 1, dontreset, nullptr, nullptr, nullptr, {}};
}

// Rows made here are clipped without exception and share rooms_count, with one value per room up
// to kMaxRooms.
AttrRow RoomFloat(const char* name, size_t field, const char* label, float def, float min, float max,
                   const char* units = nullptr)
{
    return AttrRow{name, Kind::Float, kMaxRooms, field, F(rooms_count), "reverbs", label,
                    Repeat(FloatText(def), kMaxRooms), true, min, max, false, units, nullptr, nullptr, {}};
}

// On/off counterpart of RoomFloat: the range is fixed at 0 to 1, so an index or a count does not
// belong here.
AttrRow RoomLong(const char* name, size_t field, const char* label, long def)
{
    return AttrRow{name, Kind::Long, kMaxRooms, field, F(rooms_count), "reverbs", label,
                    Repeat(LongText(def), kMaxRooms), true, 0, 1, false, nullptr, nullptr, nullptr, {}};
}

// Rows made here share outputfilters_count and span kMaxOutputFilters values. Units must be passed
// explicitly, null for a quantity without one, such as Q.
AttrRow OutputFloat(const char* name, size_t field, const char* label, float def, float min, float max,
                     const char* units)
{
    return AttrRow{name, Kind::Float, kMaxOutputFilters, field, F(outputfilters_count), "output", label,
                    Repeat(FloatText(def), kMaxOutputFilters), true, min, max, false, units, nullptr, nullptr, {}};
}

// Fills six tables and registers them in turn: 15 + 16 + 20 + 5 + 6 + 3 rows make the 65
// attributes. The "options" and "sources" categories are each spread over two tables, so a
// category does not map to one table.
void RegisterAttributes(t_class* c)
{
    // One setter serves all rows but mute and bypass, so it has to tell them apart by the
    // attribute it is handed.
    const method set = reinterpret_cast<method>(vorn_vorn_attr_set);
    const char* mutedesc = "enables/disables signal processing. ensures zero signals out when muted";
    const char* bypassdesc = "bypasses signal processing. behavior depends on the number of inlets/outlets";
    // The separator is a space because the text ends up in enumvals, which is split at spaces.
    const std::string panTypes = Vorn::Pan::GetListOfAvailablePanType(" ");
    const std::string decoderTypes = Vorn::Decoder::GetListOfAvailableDecoderType(" ");
    // One group of six numbers per source, matching the kMaxSources * 6 capacity of the omni and
    // axis rows. A change to the group size must be made in both places.
    const std::string shelfOmni = Repeat("0. 1.7 0. -3.8 177. 5657.", kMaxSources);
    const std::string shelfAxis = Repeat("0. 0. 0. 0. 177. 5657.", kMaxSources);
    const char* filterTypes = "Null LowPass HighPass BandPass BandPassPeak Notch AllPass PeakingEQ LowShelf HighShelf";

    // The upper limits of the counts are literals, not derived from kMaxSources and the like, so
    // changing an array capacity does not move them. The position rows hold three values per
    // source or speaker and keep their own count: two placed sources make 6 values.
    std::vector<AttrRow> options1 = {
        Scalar("mute", Kind::Long, F(head.mute), "mute dsp", "0", true, 0, 1, false, "onoff", mutedesc),
        Scalar("bypass", Kind::Long, F(head.bypass), "bypass dsp", "0", true, 0, 1, false, "onoff", bypassdesc),
        Scalar("numsources", Kind::Long, F(numsources), "number of sources", "1", true, 1, 64, true),
        Scalar("numspeakers", Kind::Long, F(numspeakers), "number of speakers", "8", true, 1, 128, true),
        Scalar("numreverbs", Kind::Long, F(numreverbs), "number of reverbs", "1", true, 1, 64, true),
        Scalar("numinternals", Kind::Long, F(numinternals), "number of internal channels", "8", true, 2, 64, true),
        Scalar("numcascades", Kind::Long, F(numcascades), "number of cascaded filters for output EQ", "1", true, 1, 8,
               true),
        Scalar("panning", Kind::Symbol, F(panning), "panning type", "angular", false, 0, 0, true, "enum"),
        Scalar("numpan", Kind::Long, F(numpan), "number of panning channels", "8", true, 1, 64, true),
        Scalar("decoding", Kind::Symbol, F(decoding), "decoder type", "null", false, 0, 0, true, "enum"),
        Scalar("speakerseq", Kind::Long, F(speakerseq), "speakers equalization", "0", true, 0, 1, false, "onoff"),
        Scalar("speakerstimealignment", Kind::Long, F(speakerstimealignment), "speakers time alignment", "0", true, 0,
               1, false, "onoff"),
        Scalar("name", Kind::Symbol, F(name), "name", "none", false, 0, 0, true),
        AttrRow{"sourcespositions", Kind::Float, kMaxSources * 3, F(sourcespositions), F(sourcespositions_count),
                 "options", "sources positions", {}, false, 0, 0, false, "xyz", nullptr, nullptr, {}},
        AttrRow{"speakerspositions", Kind::Float, kMaxSpeakerSlots * 3, F(speakerspositions),
                 F(speakerspositions_count), "options", "speakers positions", {}, false, 0, 0, false, "xyz", nullptr,
                 nullptr, {}},
    };
    // Scalar leaves enumvals empty, so the lists are filled in by position: row 7 is "panning" and
    // row 9 is "decoding", counting from 0. Inserting or removing a row above them means adjusting
    // these indexes, and both must be set before the registration loop.
    options1[7].enumvals = panTypes;
    options1[9].enumvals = decoderTypes;

    // Yaw and pitch defaults are converted from radians while their limits are already in degrees;
    // a default of 1.5707963 would be registered as 90. The reverb index is left unclipped, since
    // the 0 to 1 range of SourceLong would turn 3 into 1. It is also the one row in this table
    // marked dontreset.
    std::vector<AttrRow> sources1 = {
        SourceFloat("pres", F(pres), "source presence", P::DefaultFactSourcePresence, true, P::MinFactSourcePresence,
                    P::MaxFactSourcePresence),
        SourceFloat("warmth", F(warmth), "source warmth", P::DefaultFactSourceWarmth, true, P::MinFactSourceWarmth,
                    P::MaxFactSourceWarmth),
        SourceFloat("bril", F(bril), "source brillance", P::DefaultFactSourceBrillance, true,
                    P::MinFactSourceBrillance, P::MaxFactSourceBrillance),
        SourceFloat("prer", F(prer), "room presence", P::DefaultFactRoomPresence, true, P::MinFactRoomPresence,
                    P::MaxFactRoomPresence),
        SourceFloat("revp", F(revp), "running reverberance", P::DefaultFactRunningReverberance, true,
                    P::MinFactRunningReverberance, P::MaxFactRunningReverberance),
        SourceFloat("env", F(env), "envelopment", P::DefaultFactEnvelopment, true, P::MinFactEnvelopment,
                    P::MaxFactEnvelopment),
        SourceFloat("yaw", F(yaw), "yaw", P::DefaultYaw * 180.0f / 3.14159265f, true, P::MinYawDegrees,
                    P::MaxYawDegrees, "deg"),
        SourceFloat("pitch", F(pitch), "pitch", P::DefaultPitch * 180.0f / 3.14159265f, true, P::MinPitchDegrees,
                    P::MaxPitchDegrees, "deg"),
        SourceFloat("aperture", F(aperture), "aperture", P::DefaultApertureDegrees, true, P::MinApertureDegrees,
                    P::MaxApertureDegrees, "deg"),
        SourceLong("sourcemute", F(sourcemute), "source mute", 0, true),
        SourceLong("sourceairabsorption", F(sourceairabsorption), "source air absorption", 1, true),
        SourceLong("doppler", F(doppler), "source doppler", P::DefaultDoppler ? 1 : 0, true),
        AttrRow{"omni", Kind::Float, kMaxSources * 6, F(omni), F(omni_count), "sources", "source omni filter",
                 shelfOmni, false, 0, 0, false, nullptr, nullptr, nullptr, {}},
        // "axis" reports as many values as "omni"; its setter reads axis_count.
        AttrRow{"axis", Kind::Float, kMaxSources * 6, F(axis), F(omni_count), "sources", "source axis filter",
                 shelfAxis, false, 0, 0, false, nullptr, nullptr, nullptr, {}},
        SourceLong("reverbid", F(reverbid), "index of reverb associated with source", 1, false, true),
        SourceFloat("early_width", F(early_width), "early width", P::DefaultEarlyWidth, true, P::MinEarlyWidth,
                    P::MaxEarlyWidth, "deg"),
    };

    // Each value is clipped on its own: the table sets no order between a start and its end, or
    // between the low and high crossover frequencies. Boolean library defaults are turned into 0
    // or 1 because the flags are stored as longs.
    std::vector<AttrRow> rooms = {
        RoomFloat("roominputgain", F(roominputgain), "room in gain", P::DefaultReverbInputGaindB,
                  P::MinReverbInputGaindB, P::MaxReverbInputGaindB, "dB"),
        RoomFloat("roomoutputgain", F(roomoutputgain), "room out gain", P::DefaultReverbOutputGaindB,
                  P::MinReverbOutputGaindB, P::MaxReverbOutputGaindB, "dB"),
        RoomFloat("reverberance", F(reverberance), "room reverberance", P::DefaultFactRoomReverberance,
                  P::MinFactRoomReverberance, P::MaxFactRoomReverberance),
        RoomFloat("heaviness", F(heaviness), "room heaviness", P::DefaultFactHeaviness, P::MinFactHeaviness,
                  P::MaxFactHeaviness),
        RoomFloat("liveness", F(liveness), "room liveness", P::DefaultFactLiveness, P::MinFactLiveness,
                  P::MaxFactLiveness),
        RoomFloat("early_start", F(early_start), "early start", P::DefaultEarlyStart, P::MinEarlyStart,
                  P::MaxEarlyStart, "msec"),
        RoomFloat("early_end", F(early_end), "early end", P::DefaultEarlyEnd, P::MinEarlyEnd, P::MaxEarlyEnd, "msec"),
        RoomFloat("early_distr", F(early_distr), "early distr", P::DefaultEarlyDistr, P::MinDistribution,
                  P::MaxDistribution),
        RoomFloat("early_shape", F(early_shape), "early shape", P::DefaultEarlyShape, P::MinEarlyShape,
                  P::MaxEarlyShape),
        RoomFloat("cluster_start", F(cluster_start), "cluster start", P::DefaultClusterStart, P::MinClusterStart,
                  P::MaxClusterStart, "msec"),
        RoomFloat("cluster_end", F(cluster_end), "cluster end", P::DefaultClusterEnd, P::MinClusterEnd,
                  P::MaxClusterEnd, "msec"),
        RoomFloat("cluster_distr", F(cluster_distr), "cluster distr", P::DefaultClusterDistr, P::MinDistribution,
                  P::MaxDistribution),
        RoomFloat("reverb_start", F(reverb_start), "reverb start", P::DefaultReverbStart, P::MinReverbStart,
                  P::MaxReverbStart, "msec"),
        RoomFloat("modaldensity", F(modaldensity), "reverb modal density", P::DefaultReverbModalDensity,
                  P::MinReverbModalDensity, P::MaxReverbModalDensity),
        RoomLong("roomactive", F(roomactive), "room active", 1),
        RoomLong("roomairabsorption", F(roomairabsorption), "room air absorption", P::DefaultReverbAirAbsorption ? 1 : 0),
        RoomFloat("roomairrolloff", F(roomairrolloff), "room air absorption rolloff", P::DefaultAirRolloffFrequency,
                  20, 20000, "Hz"),
        RoomLong("infinite", F(infinite), "infinite reverb", P::DefaultReverbInfinite ? 1 : 0),
        RoomFloat("reverbfreqlow", F(reverbfreqlow), "reverb low crossover freq", P::DefaultReverbCrossoverFrequencyLow,
                  20, 20000, "Hz"),
        RoomFloat("reverbfreqhigh", F(reverbfreqhigh), "reverb high crossover freq",
                  P::DefaultReverbCrossoverFrequencyHigh, 20, 20000, "Hz"),
    };

    // The delays have one value per speaker slot and their own count, while the four filter rows
    // run in parallel under outputfilters_count. The filter type is a symbol, so it gets a list of
    // choices instead of a clip range.
    std::vector<AttrRow> outputs = {
        AttrRow{"delays", Kind::Float, kMaxSpeakerSlots, F(delays), F(delays_count), "output", "output delays",
                 Repeat(FloatText(P::DefaultSpeakerDelayForTimeAlignment), kMaxSpeakerSlots), true,
                 P::MinSpeakerDelayForTimeAlignment, P::MaxSpeakerDelayForTimeAlignment, false, "msec", nullptr,
                 nullptr, {}},
        OutputFloat("outputfiltersfreq", F(outputfiltersfreq), "output filters freq",
                    Vorn::EqualizerChannel::DefaultFreq, 20, 20000, "Hz"),
        OutputFloat("outputfiltersQ", F(outputfiltersQ), "output filters Q", Vorn::EqualizerChannel::DefaultQ, 0.5f,
                    25, nullptr),
        OutputFloat("outputfiltersgain", F(outputfiltersgain), "output filters gain",
                    Vorn::EqualizerChannel::DefaultdBGain, -30, 30, "dB"),
        AttrRow{"outputfilterstype", Kind::Symbol, kMaxOutputFilters, F(outputfilterstype), F(outputfilters_count),
                 "output", "output filters type",
                 Repeat(Vorn::BiquadFrequencyResponse::GetFilterTypeName(Vorn::BiquadFilterType(11)),
                        kMaxOutputFilters),
                 false, 0, 0, false, nullptr, nullptr, "filter type for speakers equalizer", filterTypes},
    };

    // These rows also use sources_count, so they stay the same length as the float and flag rows
    // of the first source table. The default drop mode is looked up by name, because the attribute
    // holds a symbol and not the library's enumerator.
    std::vector<AttrRow> sources2 = {
        SourceFloat("drop", F(drop), "drop", P::DefaultDrop, true, P::MinDrop, P::MaxDrop, "dB",
                    "drop attenuation for distance attenuation law"),
        SourceFloat("pan_rev", F(pan_rev), "pan/rev proportion", P::DefaultPanRev, true, P::MinPanRev, P::MaxPanRev),
        AttrRow{"dropmode", Kind::Symbol, kMaxSources, F(dropmode), F(sources_count), "sources", "dropmode",
                 Repeat(Vorn::Ruzo::GetDropModeName(Vorn::Ruzo::DefaultDropMode), kMaxSources), false, 0, 0, false,
                 nullptr, nullptr, "distance attenuation law", {}},
        SourceFloat("radius", F(radius), "radius", P::DefaultRadius, true, P::MinRadius, P::MaxRadius, "m"),
        SourceFloat("sourceinputgain", F(sourceinputgain), "source in gain", P::DefaultSourceInputGaindB, true,
                    P::MinSourceInputGaindB, P::MaxSourceInputGaindB, "dB"),
        SourceFloat("sourceoutputgain", F(sourceoutputgain), "source out gain", P::DefaultSourceOutputGaindB, true,
                    P::MinSourceOutputGaindB, P::MaxSourceOutputGaindB, "dB"),
    };

    // All three are on/off switches that default to 0 and are marked dontreset.
    std::vector<AttrRow> options2 = {
        Scalar("directsoundrerouting", Kind::Long, F(directsoundrerouting), "rerouting of direct sound (for wfs)", "0",
               true, 0, 1, true, "onoff"),
        Scalar("stereo", Kind::Long, F(stereo), "stereo source as input", "0", true, 0, 1, true, "onoff"),
        Scalar("parallel", Kind::Long, F(parallel), "multithreading", "0", true, 0, 1, true, "onoff"),
    };

    // Walks the tables through pointers, which avoids copying the rows. The order of this list,
    // then the order inside each table, is the order in which attributes are added to the class.
    for (auto const* group : {&options1, &sources1, &rooms, &outputs, &sources2, &options2}) {
        for (AttrRow const& a : *group) {
            // The names are compared as std::string because == on two const char* would compare
            // addresses. For these two the setter is null, so Max writes the value into the head
            // member itself and vorn_vorn_attr_set is not called.
            const bool hostStores = std::string(a.name) == "mute" || std::string(a.name) == "bypass";
            Register(c, a, hostStores ? nullptr : set);
        }
    }
}

#undef F

// Adds two attributes that exist for their properties: the text to show sits in the label, and the
// members behind them are not filled here.
void RegisterClassInformation(t_class* c)
{
    t_symbol* sym = gensym("symbol");
    // Opaque to the user in both directions: patches can neither read nor set them, while code can
    // still reach them.
    const long opaque = ATTR_GET_OPAQUE_USER | ATTR_SET_OPAQUE_USER;
    class_addattr(c, attr_offset_new("classdescription", sym, opaque, nullptr, nullptr,
                                     offsetof(vorn_vorn_t, head.classdescription)));
    class_attr_addattr_parse(c, "classdescription", "invisible", gensym("long"), 0, "1");
    // Goes in as one symbol, since the text contains a space.
    AddSymbolProperty(c, "classdescription", "label", "Le Vornimeur");
    class_attr_addattr_parse(c, "classdescription", "category", sym, 0, "documentation");

    class_addattr(c, attr_offset_new("externalversion", sym, opaque, nullptr, nullptr,
                                     offsetof(vorn_vorn_t, head.externalversion)));
    class_attr_addattr_parse(c, "externalversion", "invisible", gensym("long"), 0, "1");
    // Holds the assembled version text, which starts with "4.2.6" and goes on with the build in
    // parentheses. The buffer can be local because gensym keeps its own copy of the characters.
    char version[96];
    std::snprintf(version, sizeof version, "%d.%d.%d (Build %s)", 4, 2, 6, "Nov 15 2010");
    AddSymbolProperty(c, "externalversion", "label", version);
    class_attr_addattr_parse(c, "externalversion", "category", sym, 0, "documentation");
}

}  // namespace

// Entry point Max calls on loading the external. The common symbols are set up first, ahead of the
// code that may use them. Some handlers are bound under two names, such as "load" and "read" or
// "speakers" and "loudspeakers", so a change to one affects both messages. Entries marked A_CANT
// are called by the host and cannot be sent from a patch. Signal support is added before the class
// is registered as a box, and the global pointer is set last.
VORN_EXT_MAIN
{
    (void)r;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();

    t_class* c = class_new("vorn.vorn~", reinterpret_cast<method>(vorn_vorn_new),
                           reinterpret_cast<method>(vorn_vorn_free), sizeof(vorn_vorn_t), nullptr, A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;

    tarnomax::class_addstandardmessages(c, true, true);
    // Its own restore, so that a presence brought back unchanged keeps the distance law's.
    class_addmethod(c, reinterpret_cast<method>(vorn_vorn_setvalueof), "setvalueof", A_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(vorn_vorn_recallpreset), "recallpreset", A_GIMME, 0);
    class_addmethod(c, reinterpret_cast<method>(vorn_vorn_load), "load", A_DEFSYM, 0);
    class_addmethod(c, reinterpret_cast<method>(vorn_vorn_load), "read", A_DEFSYM, 0);
    class_addmethod(c, reinterpret_cast<method>(vorn_vorn_loadtrans), "loadtrans", A_DEFSYM, 0);
    class_addmethod(c, reinterpret_cast<method>(vorn_vorn_loadtrans), "readtrans", A_DEFSYM, 0);
    class_addmethod(c, reinterpret_cast<method>(vorn_vorn_source), "source", A_GIMME, 0);
    class_addmethod(c, reinterpret_cast<method>(vorn_vorn_listener), "listener", A_GIMME, 0);
    class_addmethod(c, reinterpret_cast<method>(vorn_vorn_loudspeakers), "loudspeakers", A_GIMME, 0);
    class_addmethod(c, reinterpret_cast<method>(vorn_vorn_loudspeakers), "speakers", A_GIMME, 0);
    class_addmethod(c, reinterpret_cast<method>(vorn_vorn_loudspeaker), "loudspeaker", A_GIMME, 0);
    class_addmethod(c, reinterpret_cast<method>(vorn_vorn_loudspeaker), "speaker", A_GIMME, 0);
    class_addmethod(c, reinterpret_cast<method>(vorn_vorn_room), "room", A_GIMME, 0);
    class_addmethod(c, reinterpret_cast<method>(vorn_vorn_channel), "channel", A_GIMME, 0);
    class_addmethod(c, reinterpret_cast<method>(vorn_vorn_clear), "clear", 0);
    class_addmethod(c, reinterpret_cast<method>(vorn_vorn_postinfo), "info", A_GIMME, 0);
    class_addmethod(c, reinterpret_cast<method>(vorn_vorn_dsp), "dsp", A_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(vorn_vorn_assist), "assist", A_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(object_obex_dumpout), "dumpout", A_CANT, 0);

    RegisterClassInformation(c);
    RegisterAttributes(c);

    class_dspinit(c);
    class_register(gensym("box"), c);
    vorn_vorn_class = c;
}
