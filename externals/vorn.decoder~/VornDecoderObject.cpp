// vorn.decoder~: one decoder of the decoders library on live audio
// (ambisonic, matrix-surround, UHJ, transaural). numinputs encoded channels
// in, numoutputs loudspeaker feeds out; the kind is fixed at creation.
//
// Layout and option changes reach the decoder under the processor guard
// (PanShared.h); a transaural load is read into a replacement decoder off
// the audio thread and swapped in between two blocks.
#include "PanShared.h"

#include "maxapi/MaxApi.h"
#include "maxintegration/TarnoMax.h"
#include "maxintegration/TarnoMaxHOADecoderPrinters.h"
#include "maxintegration/TarnoMaxHrtfPrinters.h"

#include "TarnoDspException.h"
#include "TarnoDspFilter.h"
#include "decoders/VornDecoder.h"
#include "decoders/VornHOADecoder.h"
#include "decoders/VornNullDecoder.h"
#include "decoders/VornTransauralDecoder.h"
#include "filters/VornAmbisonicShelving.h"
#include "math/TarnoDspMatrix.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The limit declared for both channel counts. It also sizes the position array, three floats to a
// loudspeaker, so the limit and the array must change together.
constexpr long kMaxChannels = 64;
// Length of the signal pointer arrays below, which must hold at least kMaxChannels entries.
constexpr long kMaxSignals = 256;

// Holds the members that need constructors, such as locks and strings. The host allocates
// vorn_decoder_t as plain memory and runs no constructors, so these are made with new and reached
// by pointer.
struct DecoderState : panshared::ProcessorState {
    bool layoutGiven = false;  // until then the decoder keeps the layout it was built with
    // Set once the warning about a missing layout is posted, so that restarting the audio does not
    // repeat it.
    bool layoutWarned = false;
    t_symbol* transauralInUse = nullptr;  // what "transauralfile" reads after a refused load
};

struct vorn_decoder_t {
    // Comes first because the host takes the start of the object for its own header.
    tarnomax::_TarnoMspObject head;
    t_sample* ins[kMaxSignals];
    t_sample* outs[kMaxSignals];
    short connected[kMaxSignals];
    // The decoder that plays. Once audio runs, a message may exchange it under the guard and
    // delete the old one, so a pointer to it must not be kept across a call that can replace it.
    Vorn::Decoder* decoder;
    // Zero while the box is being built. Afterwards the channel counts, type and subtype are
    // fixed, and names that were not taken as given are warned about.
    char created;
    // Counts floats, not loudspeakers: 3 * numoutputs. The host reads it as the length of
    // speakerspositions.
    long speakersCount;
    t_int32 numinputs;
    t_int32 numoutputs;
    t_symbol* type;
    t_symbol* subtype;
    float speakerspositions[3 * kMaxChannels];
    t_symbol* transauralfile;
    t_symbol* decoding;
    t_symbol* decodertype;
    t_symbol* decodermethod;
    t_symbol* hoasorting;
    // The box's own copy of the crossover, from which a replacement HOA decoder is set.
    float hoacrossover;
    DecoderState* state;
};

t_class* vorn_decoder_class = nullptr;

t_object* Obj(vorn_decoder_t* x) { return &x->head.header.z_ob; }
t_symbol* S(char const* text) { return gensym(text); }
// A null symbol matches nothing, so callers need no check of their own.
bool Is(t_symbol* s, char const* text) { return s && std::strcmp(s->s_name, text) == 0; }
void Notify(vorn_decoder_t* x) { panshared::NotifyBox(x->head.box); }

// Gives a fresh copy of the positions of the numoutputs loudspeakers. Callers build it before they
// take the guard, which keeps the allocation out of the guarded stretch.
std::vector<Vorn::CartesianVector> Layout(vorn_decoder_t* x)
{
    return panshared::LayoutOf(x->speakerspositions, x->numoutputs);
}

// Once the decoder plays, an HOA recomputation (an SVD of the layout) under
// the processor guard kept the audio thread out for whole blocks, which then
// played silence: a live change of layout or setting dropped out. The new
// matrix is computed in a replacement decoder here, off the guard, and only
// the hand-over (gains, band memories, a cross-fade of the weighting) is
// guarded. Before the first "dsp" the decoder is changed in place.
std::unique_ptr<Vorn::HOADecoder> HoaReplacement(vorn_decoder_t* x, Vorn::HOADecoder const& playing)
{
    // A null result, here or below, is no error: the callers then change the playing decoder in
    // place under the guard.
    if (!x->state->configured) return nullptr;
    std::unique_ptr<Vorn::Decoder> made;
    try {
        // Built from the same counts and names as the playing decoder, so that it comes out as the
        // same kind.
        made.reset(Vorn::Decoder::factory(static_cast<unsigned int>(x->numinputs),
                                          static_cast<unsigned int>(x->numoutputs), x->type->s_name,
                                          x->subtype->s_name));
    } catch (std::exception const&) {
        return nullptr;
    }
    auto* h = dynamic_cast<Vorn::HOADecoder*>(made.get());
    // The new decoder must match the playing one in kind and in channel counts, because the signal
    // arrays and the hand-over rely on both. On a mismatch it is still owned by made and goes with
    // it.
    if (!h || h->GetNumInputs() != playing.GetNumInputs() || h->GetNumOutputs() != playing.GetNumOutputs())
        return nullptr;
    // Ownership passes from the base pointer to the typed one; h stays valid because release
    // deletes nothing.
    made.release();
    std::unique_ptr<Vorn::HOADecoder> fresh(h);
    fresh->Configure(x->state->samplerate, x->state->vectorSize, true);
    // The settings are read from the playing decoder, so a change of one keeps the others. The
    // crossover comes from the box's field, and the layout is left to HoaHandOver.
    fresh->SetDecodingConvention(playing.GetDecodingConvention());
    fresh->SetDecoderMethod(playing.GetDecoderMethod());
    fresh->SetSphericalHarmonicsSorting(playing.GetSphericalHarmonicsSorting());
    fresh->SetCrossover(x->hoacrossover);
    fresh->SetDecoderType(playing.GetDecoderType());
    return fresh;
}

// The replacement, with its layout, takes over from the playing decoder.
void HoaHandOver(vorn_decoder_t* x, std::unique_ptr<Vorn::HOADecoder> fresh, bool giveLayout)
{
    // A change of setting alone passes on the layout only if one was ever given. Otherwise the
    // replacement keeps the positions it was built with, just as the playing decoder did.
    if (giveLayout || x->state->layoutGiven) {
        std::vector<Vorn::CartesianVector> layout = Layout(x);
        fresh->SetLoudspeakerPositions(layout.data());
    }
    // Must come before ContinueFrom: clearing afterwards would wipe the memories just taken over
    // and break the sound at the change.
    fresh->Clear();
    Vorn::Decoder* old = nullptr;
    {
        panshared::ControlScope scope(x->state->guard);
        // Reads the running state of the playing decoder, which perform changes with each block,
        // so it has to be under the guard.
        if (auto* playing = dynamic_cast<Vorn::HOADecoder*>(x->decoder)) fresh->ContinueFrom(*playing);
        if (giveLayout) x->state->layoutGiven = true;  // read by perform
        old = x->decoder;
        x->decoder = fresh.release();
    }
    // Deleted once the guard is released. Perform reads x->decoder under the guard and can no
    // longer reach the old one, and the audio thread does not wait for the destructor.
    delete old;
}

// Brings the stored positions into the decoder. An HOA decoder that already plays gets them
// through a replacement; other decoders, and an HOA decoder before the first "dsp", are changed in
// place under the guard.
void vorn_decoder_update_speakerspositions(vorn_decoder_t* x)
{
    Notify(x);
    // Also reached while the first attributes are read, before there is a decoder. The positions
    // then just stay in the array, and the second pass in vorn_decoder_new delivers them.
    if (!x->decoder || x->numoutputs <= 0) return;
    if (auto* h = dynamic_cast<Vorn::HOADecoder*>(x->decoder)) {
        if (std::unique_ptr<Vorn::HOADecoder> fresh = HoaReplacement(x, *h)) {
            HoaHandOver(x, std::move(fresh), true);
            return;
        }
    }
    // Built ahead of the guard so that nothing is allocated for it while the audio thread is kept
    // out.
    std::vector<Vorn::CartesianVector> layout = Layout(x);
    bool asymmetric = false;
    {
        panshared::ControlScope scope(x->state->guard);
        x->state->layoutGiven = true;  // read by perform
        x->decoder->SetLoudspeakerPositions(layout.data());
        // Asked while the guard is held, but kept in a flag so that the console messages below are
        // posted after its release.
        if (auto* t = dynamic_cast<Vorn::TransauralDecoder*>(x->decoder)) asymmetric = !t->IsSpeakersSetupSymmetric();
    }
    // Only these three subtypes assume a mirrored pair of loudspeakers; other transaural subtypes
    // take an asymmetric layout without a warning.
    if (asymmetric && Is(x->type, "transaural") &&
        (Is(x->subtype, "shufflersymmetric") || Is(x->subtype, "feedforwardsymmetric") ||
         Is(x->subtype, "recursivesymmetric"))) {
        object_warn(Obj(x), "this decoder can only handle symmetric speaker configuration");
        object_warn(Obj(x), "only the first speaker position will be use");
    }
}

// Loads the set named in transauralfile. The path is resolved and checked, a second decoder is
// built and loaded while the first goes on playing, and the two pointers are exchanged under the
// guard at the end. A load that fails on the way leaves the sound as it was and puts the attribute
// back to the set in use.
void vorn_decoder_update_transauralfile(vorn_decoder_t* x)
{
    Notify(x);
    // "none" and an empty name load nothing, and the decoder stays as it is.
    if (x->transauralfile == S("none") || panshared::IsEmptySymbol(x->transauralfile)) return;
    if (!Is(x->type, "transaural")) {
        object_error(Obj(x), "message only supported by transaural");
        return;
    }
    if (!dynamic_cast<Vorn::TransauralDecoder*>(x->decoder)) {
        object_error(Obj(x), "couldnt get object");
        return;
    }
    t_symbol* name = x->transauralfile;
    std::string path;
    // Puts the attribute back to the last set that loaded, or to "none" if there was none. If A is
    // loaded and B is then refused, the attribute reads A again.
    auto keepInUse = [x]() {
        x->transauralfile = x->state->transauralInUse ? x->state->transauralInUse : S("none");
    };
    if (!panshared::ResolveDataFile(Obj(x), name, path)) return keepInUse();
    // The name "kemar" is let through without a file extension; any other path must contain one of
    // the three.
    if (path != "kemar" && !panshared::Contains(path, ".coll") && !panshared::Contains(path, ".bin2trans") &&
        !panshared::Contains(path, ".hrtf")) {
        object_error(Obj(x), "Can only load from coll or bin2trans files");
        return keepInUse();
    }
    Vorn::Decoder* fresh = nullptr;
    bool loaded = false;
    try {
        // The file is read into a new decoder of the same kind, not into the one that plays, so a
        // failure halfway spoils nothing.
        fresh = Vorn::Decoder::factory(static_cast<unsigned int>(x->numinputs), static_cast<unsigned int>(x->numoutputs),
                                       x->type->s_name, x->subtype->s_name);
        auto* t = dynamic_cast<Vorn::TransauralDecoder*>(fresh);
        if (!t) throw std::runtime_error("couldnt get object");
        // If no chain has been built yet there is no rate or vector size to pass on;
        // vorn_decoder_dsp configures the decoder later.
        if (x->state->configured) fresh->Configure(x->state->samplerate, x->state->vectorSize, true);
        // Fails in two ways, by throwing or by returning false. The handlers and the check after
        // them therefore each delete the new decoder and put the name back.
        loaded = t->LoadFromFile(path.c_str());
        // The method applies to FIR filters only, which the load makes.
        if (loaded && !x->state->implementation.empty())
            t->SetFIRFiltersImplementationMethod(x->state->implementation.c_str());
        // The new decoder knows only its built-in positions, so a layout that was given has to be
        // set again. Without one the flag stays false and the defaults stay.
        if (loaded && x->numoutputs > 0 && x->state->layoutGiven) {
            std::vector<Vorn::CartesianVector> layout = Layout(x);
            fresh->SetLoudspeakerPositions(layout.data());
        }
    } catch (tarnodsp::TarnoDspException const& e) {
        delete fresh;
        object_error(Obj(x), "couldnt load %s: %s; the set in use is kept", path.c_str(), e.what());
        x->transauralfile = x->state->transauralInUse ? x->state->transauralInUse : S("none");
        return;
    } catch (...) {
        // If the factory itself threw, fresh is still null, and delete accepts that.
        delete fresh;
        object_error(Obj(x), "couldnt locate file %s", x->transauralfile->s_name);
        x->transauralfile = x->state->transauralInUse ? x->state->transauralInUse : S("none");
        return;
    }
    if (!loaded) {
        delete fresh;
        object_error(Obj(x), "couldnt load %s: not a set this decoder can use; the set in use is kept", path.c_str());
        x->transauralfile = x->state->transauralInUse ? x->state->transauralInUse : S("none");
        return;
    }
    // Recorded only now that the load has succeeded, because this is the name a later refusal
    // falls back to.
    x->state->transauralInUse = x->transauralfile;
    Vorn::Decoder* old = nullptr;
    {
        // Only two pointers are exchanged under the guard. All the slow work was done before it,
        // and the old decoder is deleted after it.
        panshared::ControlScope scope(x->state->guard);
        old = x->decoder;
        x->decoder = fresh;
    }
    delete old;
    object_post(Obj(x), "Loaded hrtf from %s", path.c_str());
}

// The four ambisonic names: set by name, read back the canonical one.
void SetHoaName(vorn_decoder_t* x, t_symbol* name, t_symbol* given)
{
    // Anything that is not one of the first three names lands on hoasorting, so the caller must
    // pass no name but these four.
    t_symbol** field = name == S("decoding")        ? &x->decoding
                       : name == S("decodermethod") ? &x->decodermethod
                       : name == S("decodertype")   ? &x->decodertype
                                                    : &x->hoasorting;
    *field = given;
    // Without a decoder the name is only stored.
    if (!x->decoder) return;
    auto* h = dynamic_cast<Vorn::HOADecoder*>(x->decoder);
    if (!h) {
        object_error(Obj(x), "message only supported by hoa ");
        return;
    }
    char const* inUse = "";
    char const* warning = "";
    std::unique_ptr<Vorn::HOADecoder> fresh = HoaReplacement(x, *h);
    // From here on h is the decoder to change, either the replacement or the playing one, and the
    // branches below need not tell them apart.
    if (fresh) h = fresh.get();
    {
        // Only the decoder in place needs the guard; a replacement is not playing yet.
        std::unique_ptr<panshared::ControlScope> scope;
        if (!fresh) scope.reset(new panshared::ControlScope(x->state->guard));
        // Each branch sets the value by name and then asks the decoder what it now uses. An
        // unknown name thus shows up as a different name read back, and the attribute ends with
        // the one in force.
        if (field == &x->decoding) {
            h->SetDecodingConvention(given->s_name);
            inUse = Vorn::HOADecoder::GetHOADecoderConventionName(h->GetDecodingConvention());
            warning = "invalid hoa decoding %s";
        } else if (field == &x->decodermethod) {
            h->SetDecoderMethod(given->s_name);
            inUse = Vorn::HOADecoder::GetHOADecoderMethodName(h->GetDecoderMethod());
            warning = "invalid hoa decoder method: %s";
        } else if (field == &x->decodertype) {
            h->SetDecoderType(given->s_name);
            inUse = Vorn::HOADecoder::GetHOADecoderTypeName(h->GetDecoderType());
            warning = "invalid hoa decoder type: %s";
        } else {
            h->SetSphericalHarmonicsSorting(given->s_name);
            inUse = Vorn::HOADecoder::GetSphericalHarmonicsSortingName(h->GetSphericalHarmonicsSorting());
            warning = "invalid hoa sorting %s";
        }
    }
    // The replacement takes over with the new setting. False means that no layout came with this
    // change, so layoutGiven stays as it is.
    if (fresh) HoaHandOver(x, std::move(fresh), false);
    *field = S(inUse);
    // Symbols with the same text are the same pointer, so this compares the names. Nothing is
    // posted while the box is still being built.
    if (*field != given && x->created) object_warn(Obj(x), warning, given->s_name);
}

// The setter for every attribute whose change needs more than storing a value. It runs twice over
// the creation arguments: before the decoder exists it fills the fields, and afterwards it
// delivers them to the decoder.
t_max_err vorn_decoder_set_attr(vorn_decoder_t* x, t_object* attr, long argc, t_atom* argv)
{
    // Keeps messages from different threads apart, so only one at a time can replace the decoder.
    // The audio thread does not take this lock; the guard is what holds it off.
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    if (argc <= 0 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    const bool frozen = x->created != 0;
    // The second pass meets the creation attributes again. They are fixed by then, and a
    // difference must not be posted as if the user had tried a change.
    const bool quiet = x->state->secondPass;
    if (name == S("numinputs") || name == S("numoutputs")) {
        const bool inputs = name == S("numinputs");
        t_int32& field = inputs ? x->numinputs : x->numoutputs;
        const t_int32 v = static_cast<t_int32>(atom_getlong(argv));
        if (!frozen) {
            field = v;
            // The length of speakerspositions follows the outputs at once, so a position list read
            // next is taken at full length: four outputs make room for 12 numbers.
            if (!inputs) x->speakersCount = 3 * v;
        } else if (v != field) {
            if (!quiet)
                object_error(Obj(x), inputs ? "could not dynamically change number of inputs"
                                            : "could not dynamically change number of outputs");
            // Returned even when nothing is posted, so the caller still learns that the value was
            // not taken.
            return MAX_ERR_GENERIC;
        }
    } else if (name == S("type") || name == S("subtype")) {
        const bool type = name == S("type");
        t_symbol*& field = type ? x->type : x->subtype;
        t_symbol* v = atom_getsym(argv);
        if (!frozen) {
            // A number is no decoder: the default stays.
            if (!panshared::CheckName(Obj(x), name, argv)) return MAX_ERR_GENERIC;
            field = v;
        } else if (v != field) {
            // The second pass may meet a type that fell back to "null".
            if (!quiet)
                object_error(Obj(x), type ? "could not dynamically change decoder type"
                                          : "could not dynamically change decoder subtype");
            return MAX_ERR_GENERIC;
        }
    } else if (name == S("speakerspositions")) {
        if (!panshared::CheckNumbers(Obj(x), name, argc, argv)) return MAX_ERR_GENERIC;
        // A short list keeps the positions it does not reach.
        const long n = argc < x->speakersCount ? argc : x->speakersCount;
        for (long k = 0; k < n; ++k) x->speakerspositions[k] = static_cast<float>(atom_getfloat(argv + k));
        vorn_decoder_update_speakerspositions(x);
    } else if (name == S("transauralfile")) {
        if (!panshared::CheckName(Obj(x), name, argv)) return MAX_ERR_GENERIC;
        // An empty name is stored as "none", so the attribute always has something readable to
        // show.
        x->transauralfile = panshared::IsEmptySymbol(atom_getsym(argv)) ? S("none") : atom_getsym(argv);
        vorn_decoder_update_transauralfile(x);
    } else if (name == S("decoding") || name == S("decodermethod") || name == S("decodertype") ||
               name == S("hoasorting")) {
        if (!panshared::CheckName(Obj(x), name, argv)) return MAX_ERR_GENERIC;
        SetHoaName(x, name, atom_getsym(argv));
    } else if (name == S("hoacrossover")) {
        x->hoacrossover = static_cast<float>(atom_getfloat(argv));
        if (auto* h = dynamic_cast<Vorn::HOADecoder*>(x->decoder)) {
            // The crossover is set on the playing decoder under the guard, without a replacement.
            // The stored field carries it into replacements made later.
            panshared::ControlScope scope(x->state->guard);
            h->SetCrossover(x->hoacrossover);
        } else {
            object_error(Obj(x), "message only supported by hoa ");
        }
    } else {
        object_error(Obj(x), "unknown attribute %s", name->s_name);
        return MAX_ERR_GENERIC;
    }
    Notify(x);
    return MAX_ERR_NONE;
}

// ---- messages ------------------------------------------------------------------

void vorn_decoder_loudspeakers(vorn_decoder_t* x, t_symbol*, long argc, t_atom* argv)
{
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    // The reader writes straight into the stored positions; the decoder is updated only when it
    // reports success.
    if (panshared::ReadLoudspeakers(Obj(x), x->numoutputs, argc, argv, x->speakerspositions))
        vorn_decoder_update_speakerspositions(x);
}

void vorn_decoder_loudspeaker(vorn_decoder_t* x, t_symbol*, long argc, t_atom* argv)
{
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    if (panshared::ReadLoudspeaker(Obj(x), x->numoutputs, argc, argv, x->speakerspositions))
        vorn_decoder_update_speakerspositions(x);
}

void vorn_decoder_load(vorn_decoder_t* x, t_symbol* name)
{
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    // Takes the same road as the transauralfile attribute, so the attribute shows a file loaded by
    // message too.
    x->transauralfile = panshared::IsEmptySymbol(name) ? S("none") : name;
    vorn_decoder_update_transauralfile(x);
}

// Posts the header of the loaded set and the two loudspeaker positions. It takes no lock itself:
// both callers hold messageLock, so no other message can exchange the decoder while it is being
// read.
void vorn_decoder_hrtfinfos(vorn_decoder_t* x)
{
    if (!x->decoder) return;
    auto* t = dynamic_cast<Vorn::TransauralDecoder*>(x->decoder);
    if (!t) {
        object_error(Obj(x), "message only supported by transaural");
        return;
    }
    Vorn::HrtfHeaderInfos const* infos = t->GetHrtfHeaderInfos();
    // A transaural decoder may have no header to show, which is reported instead of read.
    if (!infos) {
        object_error(Obj(x), "couldnt get hrtf info");
        return;
    }
    // The printer works on a copy and never touches the decoder's own header.
    Vorn::HrtfHeaderInfos copy = *infos;
    post_hrtf_xml_infos(Obj(x), &copy, "Transaural");
    Vorn::CartesianVector left, right;
    t->GetSpeakersPositions(left, right);
    t_atom a[3];
    atom_setfloat(a, left.x);
    atom_setfloat(a + 1, left.y);
    atom_setfloat(a + 2, left.z);
    tarnomax::post_message(Obj(x), 3, a, "Left speaker position");
    atom_setfloat(a, right.x);
    atom_setfloat(a + 1, right.y);
    atom_setfloat(a + 2, right.z);
    tarnomax::post_message(Obj(x), 3, a, "Right speaker position");
}

void vorn_decoder_info(vorn_decoder_t* x)
{
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    // Decided by the type name, which was put back to "null" if the factory fell back to the
    // pass-through decoder. Such a box ends in the last branch.
    if (Is(x->type, "transaural") && x->decoder) {
        vorn_decoder_hrtfinfos(x);
    } else if (auto* h = dynamic_cast<Vorn::HOADecoder*>(x->decoder)) {
        Vorn::HOADecoder::HOADecoderInfos infos{};
        {
            // The values are gathered under the guard and printed after it, so console output does
            // not hold up the audio thread.
            panshared::ControlScope scope(x->state->guard);
            h->GetDecoderInfos(infos);
        }
        post_hoa_infos(Obj(x), infos, "HOA");
    } else {
        object_post(Obj(x), "no info available for this type of decoding");
    }
}

void vorn_decoder_implementation(vorn_decoder_t* x, t_symbol* name)
{
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    if (!Is(x->type, "transaural") || !x->decoder) {
        object_post(Obj(x), "message only supported by transaural");
        return;
    }
    // Comes before the name is looked at, so the message without a name serves as a query and
    // changes nothing.
    vorn_decoder_hrtfinfos(x);
    auto* t = dynamic_cast<Vorn::TransauralDecoder*>(x->decoder);
    if (!t) {
        object_error(Obj(x), "message only supported by transaural");
        return;
    }
    if (panshared::IsEmptySymbol(name)) return;
    // The library takes an unknown name as "timedomain": refuse it instead of
    // switching the method, and keep it from later loads.
    if (!tarnodsp::Filter::IsFIRImplementationName(name->s_name)) {
        object_error(Obj(x), "unknown FIR implementation %s: use timedomain or fftconvolution", name->s_name);
        return;
    }
    // Kept for later loads: each one builds a new decoder, which would otherwise start with its
    // default method.
    x->state->implementation = name->s_name;
    // Held to the end of the function, so the filters are not switched while a block is being
    // computed.
    panshared::ControlScope scope(x->state->guard);
    t->SetFIRFiltersImplementationMethod(name->s_name);
}

void vorn_decoder_postmatrix(vorn_decoder_t* x)
{
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    auto* h = dynamic_cast<Vorn::HOADecoder*>(x->decoder);
    if (!h) {
        object_warn(Obj(x), "message only supported by hoa decoder");
        return;
    }
    tarnodsp::MatrixDouble matrix;
    {
        // The matrix is copied under the guard; the rows are formatted and posted from the copy
        // after its release.
        panshared::ControlScope scope(x->state->guard);
        h->GetDecoderMatrix(matrix);
    }
    const unsigned int rows = static_cast<unsigned int>(matrix.GetNumRows());
    const unsigned int columns = static_cast<unsigned int>(matrix.GetNumColumns());
    object_post(Obj(x), "decoding matrix ( %d x %d ) = ", static_cast<int>(rows), static_cast<int>(columns));
    for (unsigned int r = 0; r < rows; ++r) {
        // One row for each console line, copied into an array of its own because the printer takes
        // a plain pointer and a length.
        std::vector<double> row(columns);
        for (unsigned int c = 0; c < columns; ++c) row[c] = matrix[r][c];
        tarnomax::post_double_array(Obj(x), row.data(), columns, "");
    }
}

// ---- audio ---------------------------------------------------------------------

t_int* vorn_decoder_perform(t_int* w)
{
    auto* x = reinterpret_cast<vorn_decoder_t*>(w[1]);
    const long n = static_cast<long>(w[2]);
    // Mute, bypass and the guard are dealt with in the shared routine, and the lambda is the
    // decoding itself. It reads x->decoder anew in each block, so an exchange made between two
    // blocks takes effect in the next.
    panshared::GuardedPerform(x->head.header, x->head.mute, x->head.bypass, x->state->guard, true, x->outs, x->ins,
                              x->numinputs, x->numoutputs, n, [x, n]() {
                                  // Without a layout a decoder that needs one has only the points it
                                  // was built with, all at the origin: silent, as the console says.
                                  if (!x->state->layoutGiven && x->decoder->NeedsLoudspeakerPositions()) {
                                      // Every output must still be written, because a signal
                                      // vector left alone would keep whatever was in it.
                                      for (long c = 0; c < x->numoutputs; ++c) std::fill_n(x->outs[c], n, 0.f);
                                      return;
                                  }
                                  t_sample** ins = x->state->finite.Take(x->ins, x->numinputs, n);
                                  x->decoder->Process(x->outs, ins, static_cast<unsigned long>(n), x->connected);
                              });
    // The routine's own slot plus its two arguments, the object and the vector size, make three
    // entries.
    return w + 3;
}

void vorn_decoder_dsp(vorn_decoder_t* x, t_signal** sp, short* count)
{
    std::lock_guard<std::recursive_mutex> serialised(x->state->messageLock);
    {
        // Configuring rewrites the decoder and the signal pointers that perform reads, so the
        // audio thread is held off. The shared state takes part, since replacement decoders are
        // configured from the rate and vector size kept there.
        panshared::ControlScope scope(x->state->guard);
        panshared::ConfigureForChain(*x->state, *x->decoder, sp, count, x->numinputs, x->numoutputs, x->ins, x->outs,
                                     x->connected);
    }
    // The same condition that makes perform write silence, reported once in the life of the box.
    // The warning is posted after the guard is released.
    if (x->decoder->NeedsLoudspeakerPositions() && !x->state->layoutGiven && !x->state->layoutWarned) {
        object_warn(Obj(x), "%s decoder has no loudspeaker layout and is silent: give speakerspositions or "
                    "loudspeakers", x->type->s_name);
        x->state->layoutWarned = true;
    }
    // The vector size is taken from the first signal, so the object must have at least one.
    dsp_add(vorn_decoder_perform, 2, x, static_cast<t_int>(sp[0]->s_n));
}

void vorn_decoder_assist(vorn_decoder_t* x, void*, long direction, long index, char* text)
{
    // Channels are numbered from 1 for the user. An index out of range leaves the text untouched.
    if (direction == ASSIST_INLET && index >= 0 && index < x->numinputs) std::snprintf(text, 256, "input%ld", index + 1);
    if (direction == ASSIST_OUTLET && index >= 0 && index < x->numoutputs)
        std::snprintf(text, 256, "loudspeaker%ld", index + 1);
}

// ---- creation ------------------------------------------------------------------

t_object* AddInstanceAttr(vorn_decoder_t* x, char const* name, char const* type, long offset, char const* label,
                          char const* category, char const* def)
{
    // Puts the attribute on this one object instead of the class, with the common setter behind
    // it.
    t_object* a = panshared::AddInstanceAttr(Obj(x), name, type, (method)vorn_decoder_set_attr, offset, label, category);
    // A symbol's default is stored as text, while a number's is parsed from its text into the
    // given type.
    if (std::strcmp(type, "symbol") == 0) {
        panshared::AttrText(a, "default", def);
    } else {
        panshared::AttrParse(a, "default", S(type), def);
    }
    return a;
}

void Reset(vorn_decoder_t* x, char const* name) { panshared::ResetAttribute(Obj(x), name); }

// Adds the attributes that make sense for this decoder only, so it must run after the decoder is
// made. It also runs before created is set, so that defaults applied here cause no warnings.
void AddTypeAttributes(vorn_decoder_t* x)
{
    // After a fall-back to the null decoder the type reads "null", so a box that asked for
    // transaural but did not get it has no file attribute.
    if (Is(x->type, "transaural")) {
        t_object* a = AddInstanceAttr(x, "transauralfile", "symbol", offsetof(vorn_decoder_t, transauralfile),
                                      "transaural file", "transaural", "none");
        panshared::AttrText(a, "style", "file");
        Reset(x, "transauralfile");
    }
    // Goes by the class of the decoder and not by the type name, so whatever the factory made as
    // an HOA decoder gets these attributes.
    if (dynamic_cast<Vorn::HOADecoder*>(x->decoder)) {
        struct Name {
            char const* name;
            long offset;
            char const* label;
            char const* def;
            char const* values;
        };
        // The default convention depends on the decoder: SN2D for a two-dimensional one, SN3D
        // otherwise. The last column is the list of choices offered in the inspector.
        const Name names[] = {
            {"decoding", offsetof(vorn_decoder_t, decoding), "HOA decoding convention",
             dynamic_cast<Vorn::HOA2DDecoder*>(x->decoder) ? "SN2D" : "SN3D", "SN3D N3D SN2D N2D"},
            {"decodermethod", offsetof(vorn_decoder_t, decodermethod), "HOA decoding method", "pseudoinverse",
             "projection pseudoinverse"},
            {"decodertype", offsetof(vorn_decoder_t, decodertype), "HOA decoding type", "basic",
             "basic inphase maxre basicmaxre maxreinphase"},
            {"hoasorting", offsetof(vorn_decoder_t, hoasorting), "HOA sorting of components", "IncreasingDegrees",
             "IncreasingDegrees AlternateDegrees"},
        };
        for (Name const& n : names) {
            t_object* a = AddInstanceAttr(x, n.name, "symbol", n.offset, n.label, "hoa", n.def);
            panshared::AttrText(a, "style", "enum");
            panshared::AttrParse(a, "enumvals", S("symbol"), n.values);
            // Applied at once, so each field holds a name before the saved attributes are read
            // over it.
            Reset(x, n.name);
        }
        char text[32];
        // The helper takes defaults as text, so the library's number is printed first.
        std::snprintf(text, sizeof text, "%f", static_cast<double>(Vorn::AmbisonicShelving::DefaultCrossover));
        t_object* a = AddInstanceAttr(x, "hoacrossover", "float32", offsetof(vorn_decoder_t, hoacrossover),
                                      "crossover frequency for dual band decoding", "hoa", text);
        // Clips at both ends, so a crossover set through the attribute lies between 20 and 20000.
        attr_addfilter_clip(a, 20, 20000, 1, 1);
        Reset(x, "hoacrossover");
    }
}

// Also called when creation fails, where the decoder may still be null.
void vorn_decoder_free(vorn_decoder_t* x) { panshared::FreeSignalObject(&x->head.header, x->decoder, x->state); }

// Creation needs two passes over the arguments. The first fills in the counts and names the
// factory needs; only then are the decoder and the attributes of its kind there for the second
// pass to set.
void* vorn_decoder_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_decoder_t*>(object_alloc(vorn_decoder_class));
    if (!x) return nullptr;
    // The host binds the box to this symbol during creation, so it is read now and kept for
    // notifications.
    x->head.box = gensym("#B")->s_thing;
    // Must exist before any attribute is set, because the setter takes its lock from the state
    // first of all.
    x->state = new DecoderState();
    // Defaults for a box without arguments: one channel in and out through the null decoder, and
    // room for one position.
    x->numinputs = 1;
    x->numoutputs = 1;
    x->speakersCount = 3;
    x->type = S("null");
    x->subtype = S("null");
    t_dictionary* d = object_dictionaryarg(argc, argv);
    if (!d) {
        object_error(Obj(x), "couldnt process dictionnary");
        vorn_decoder_free(x);
        object_free(x);
        return nullptr;
    }
    // Restricted to attributes of the class. Those for HOA and transaural decoders do not exist
    // yet, as they depend on the decoder made below.
    panshared::ApplyClassAttributes(Obj(x), d,
                                    {"mute", "bypass", "numinputs", "numoutputs", "type", "subtype", "speakerspositions"});
    x->speakersCount = 3 * x->numoutputs;
    try {
        // Failure can come as an exception, whose text is posted, or as a null result; both end in
        // the same refusal below.
        x->decoder = Vorn::Decoder::factory(static_cast<unsigned int>(x->numinputs),
                                            static_cast<unsigned int>(x->numoutputs), x->type->s_name,
                                            x->subtype->s_name);
    } catch (std::exception const& e) {
        object_error(Obj(x), "%s", e.what());
        x->decoder = nullptr;
    }
    if (!x->decoder) {
        object_error(Obj(x), "couldnt create object");
        vorn_decoder_free(x);
        object_free(x);
        return nullptr;
    }
    // The factory may answer a request it cannot meet with the null decoder. The box is then kept
    // as a pass-through, and the warning tells a channel count that does not fit the type apart
    // from a type that is unknown.
    if (dynamic_cast<Vorn::NullDecoder*>(x->decoder) && !Is(x->type, "null")) {
        const bool known = Vorn::Decoder::IsValidDecoderType(x->type->s_name);
        if (known && Vorn::Decoder::GetType(x->type->s_name) == Vorn::Decoder::Null)
            object_warn(Obj(x), "Unsupported configuration. Using null decoder (pass through)");
        else if (known)
            object_warn(Obj(x),
                        "Unsupported configuration: %s needs %s, not %ld inputs and %ld outputs. Using null decoder "
                        "(pass through)",
                        x->type->s_name, Vorn::Decoder::DescribeChannelCounts(x->type->s_name).c_str(),
                        static_cast<long>(x->numinputs), static_cast<long>(x->numoutputs));
        else
            object_warn(Obj(x), "Unsupported configuration: unknown decoder type \"%s\" (%s). Using null decoder "
                        "(pass through)", x->type->s_name, Vorn::Decoder::GetListOfAvailableDecoderType(" ").c_str());
        // Makes the attribute tell what is really in use. The second pass still finds the
        // requested type in the arguments, which is one reason why it runs quietly.
        x->type = S("null");
    }
    AddTypeAttributes(x);
    // Set after the defaults and before the second pass: from here on the counts and types are
    // frozen, while warnings about names given in the box text are posted.
    x->created = 1;
    x->state->secondPass = true;
    // Goes through the whole dictionary again. The attributes added for this decoder now exist and
    // take their values, and speakerspositions, so far only stored, reaches the decoder as its
    // layout.
    attr_dictionary_process(x, d);
    x->state->secondPass = false;

    // Last, when the counts are final; they cannot change afterwards, so the inlets and outlets
    // stay right.
    panshared::MakeSignals(&x->head.header, x->numinputs, x->numoutputs);
    return x;
}

}  // namespace

// Registers the class with the attributes every decoder has; those of HOA and transaural decoders
// are added to each object in AddTypeAttributes. The list strings are kept in local variables
// because the table holds only pointers into them. The "order" numbers place the counts ahead of
// type, subtype and positions.
VORN_EXT_MAIN
{
    (void)r;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    t_class* c = class_new("vorn.decoder~", (method)vorn_decoder_new, (method)vorn_decoder_free,
                           sizeof(vorn_decoder_t), nullptr, A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    vorn_decoder_class = c;
    tarnomax::class_addstandardmessages(c, true, false);
    class_addmethod(c, (method)vorn_decoder_loudspeakers, "loudspeakers", A_GIMME, 0);
    class_addmethod(c, (method)vorn_decoder_loudspeakers, "speakers", A_GIMME, 0);
    class_addmethod(c, (method)vorn_decoder_loudspeaker, "loudspeaker", A_GIMME, 0);
    class_addmethod(c, (method)vorn_decoder_loudspeaker, "speaker", A_GIMME, 0);
    class_addmethod(c, (method)vorn_decoder_dsp, "dsp", A_CANT, 0);
    class_addmethod(c, (method)vorn_decoder_assist, "assist", A_CANT, 0);
    class_addmethod(c, (method)vorn_decoder_load, "load", A_DEFSYM, 0);
    class_addmethod(c, (method)vorn_decoder_load, "read", A_DEFSYM, 0);
    class_addmethod(c, (method)vorn_decoder_load, "loadtrans", A_DEFSYM, 0);
    class_addmethod(c, (method)vorn_decoder_load, "readtrans", A_DEFSYM, 0);
    class_addmethod(c, (method)vorn_decoder_postmatrix, "postmatrix", 0);
    class_addmethod(c, (method)vorn_decoder_info, "info", 0);
    class_addmethod(c, (method)vorn_decoder_implementation, "implementation", A_DEFSYM, 0);

    panshared::AddDocumentationAttributes(c, offsetof(vorn_decoder_t, head.classdescription),
                                          offsetof(vorn_decoder_t, head.externalversion),
                                          "Generic multiple inputs / multiple outputs decoder");
    panshared::AddMuteAndBypass(c, offsetof(vorn_decoder_t, head.mute), offsetof(vorn_decoder_t, head.bypass));

    t_symbol* lng = S("long");
    const method set = (method)vorn_decoder_set_attr;
    const std::string types = Vorn::Decoder::GetListOfAvailableDecoderType(" ");
    const std::string subtypes = Vorn::Decoder::GetListOfAvailableDecoderSubType(" ");
    const panshared::FixedAttribute fixed[] = {
        {"numinputs", offsetof(vorn_decoder_t, numinputs), "number of input channels", nullptr, "1", "dontreset", "1"},
        {"numoutputs", offsetof(vorn_decoder_t, numoutputs), "number of output channels", nullptr, "1", "dontreset",
         "1"},
        {"type", offsetof(vorn_decoder_t, type), "decoder type", types.c_str(), "null", nullptr, nullptr},
        {"subtype", offsetof(vorn_decoder_t, subtype), "decoder subtype", subtypes.c_str(), "null", nullptr, nullptr},
    };
    panshared::AddFixedAttributes(c, set, kMaxChannels, fixed, sizeof fixed / sizeof fixed[0]);
    class_addattr(c, attr_offset_array_new("speakerspositions", S("float32"), 3 * kMaxChannels, 0, nullptr, set,
                                           offsetof(vorn_decoder_t, speakersCount),
                                           offsetof(vorn_decoder_t, speakerspositions)));
    panshared::ClassText(c, "speakerspositions", "label", "speakers positions [xyz]");
    const char* orders[][2] = {{"numinputs", "1"}, {"numoutputs", "2"}, {"type", "3"},
                               {"subtype", "4"},   {"speakerspositions", "5"}, {"mute", "6"}};
    for (auto const& o : orders) panshared::ClassParse(c, o[0], "order", lng, o[1]);

    class_dspinit(c);
    class_register(gensym("box"), c);
}
