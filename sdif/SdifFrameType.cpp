/*
 * Defines frame types: named, numbered components, each tied to a matrix signature, optionally
 * stacked on a predefined base type. Components live in a hash table keyed by matrix signature,
 * while a side index speeds up lookup by name and number. Lookups go through the base chain before
 * the type's own components, and adding a component uses those same lookups to refuse duplicates.
 * The end of the code supplies built-in types twice, as a few types constructed in code and as a
 * longer text of definitions.
 */
#include "SdifFrameType.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "SdifErrMess.h"
#include "SdifHard_OS.h"
#include "SdifHash.h"
#include "SdifMatrixType.h"
#include "SdifTypeCommon.h"

// The number is the component's position within its frame type, counted from 1 and including those
// of the base; SdifFrameTypePutComponent works it out.
SdifComponentS *SdifCreateComponent(SdifSignature matrixSignature, const char *name, uint32_t num) {
  SdifComponentS *c = sdifdetail::createNamedEntry<SdifComponentS>(name, "Component allocation");
  if (!c) return nullptr;
  c->MtrxS = matrixSignature;
  c->Num = num;
  return c;
}

// Takes a void pointer so that it can be handed to SdifCreateHashTable as the function that kills
// entries.
void SdifKillComponent(void *p) { sdifdetail::killNamedEntry<SdifComponentS>(p, "Component free"); }

// Each new component is checked against every name before it, and the text
// writer fetches the components by number: iterating the table for each made a
// type of many thousand components take seconds.
struct ComponentIndex {
  // The maps point at components held by the type's ComponentTable and do not own them. They cover
  // the type's own components, not those of its base.
  std::unordered_map<std::string, SdifComponentS *> byName;
  std::unordered_map<uint32_t, SdifComponentS *> byNum;
};
// The result may be null, when the index could not be allocated or was dropped later, so callers
// test it before use.
static ComponentIndex *componentIndexOf(SdifFrameTypeS *t) { return static_cast<ComponentIndex *>(t->ComponentIndex); }

// The base is linked, not copied: lookups follow Pre each time, so pre must outlive the new type.
// A pre that does not match the signature is ignored and the type starts without a base.
SdifFrameTypeS *SdifCreateFrameType(SdifSignature signature, SdifFrameTypeS *pre) {
  SdifFrameTypeS *t = static_cast<SdifFrameTypeS *>(std::calloc(1, sizeof(SdifFrameTypeS)));
  if (!t) {
    _SdifError(eTagAllocation, "FrameType allocation");
    return nullptr;
  }
  t->ComponentTable = SdifCreateHashTable(13, eHashKeyInt4, SdifKillComponent);
  if (!t->ComponentTable) {
    std::free(t);
    return nullptr;
  }
  t->Signature = signature;
  t->ModifMode = eModifModeOpen;
  t->ComponentIndex = new (std::nothrow) ComponentIndex;  // without it the table is iterated
  if (pre && sdifdetail::predefinedMatches(pre->Signature, signature)) {
    t->Pre = pre;
    // Numbering continues from the base. If it has 2 components, the first one added here gets
    // number 3, and NbComponent becomes 3 while ComponentCount, which leaves out the base, becomes
    // 1.
    t->NbComponent = pre->NbComponent;
  }
  return t;
}

// Releases the type's own table and index but leaves Pre alone, as the base is a separate type
// with its own lifetime.
void SdifKillFrameType(SdifFrameTypeS *t) {
  if (!t) {
    _SdifError(eTagFreeNull, "FrameType free");
    return;
  }
  SdifKillHashTable(t->ComponentTable);
  delete componentIndexOf(t);
  std::free(t);
}
// Same operation with the void pointer parameter that a hash table's kill function needs.
void SdifKillFrameTypeV(void *t) { SdifKillFrameType(static_cast<SdifFrameTypeS *>(t)); }

// Names and numbers are unique within a type and its base chain, so the index
// finds what iterating the own table would.
template <class Key, class Map, class Pred>
static SdifComponentS *findIndexed(SdifFrameTypeS *t, const Key &key, Map ComponentIndex::*map, Pred pred) {
  if (!t) return nullptr;
  // The recursion ends at a type without a base, so the deepest base is searched first.
  if (SdifComponentS *c = findIndexed(t->Pre, key, map, pred)) return c;
  if (ComponentIndex *index = componentIndexOf(t)) {
    auto found = (index->*map).find(key);
    // A miss here is final and the table is not consulted, so an index that exists must hold every
    // component of its own type.
    return found != (index->*map).end() ? found->second : nullptr;
  }
  // Slow path for a type without an index: walks the table and lets pred compare the name or
  // number.
  SdifHashTableIteratorS it{};
  for (SdifHashTableIteratorInitLoop(&it, t->ComponentTable); SdifHashTableIteratorIsNext(&it);) {
    SdifComponentS *c = static_cast<SdifComponentS *>(SdifHashTableIteratorGetNext(&it));
    if (c && pred(c)) return c;
  }
  return nullptr;
}

SdifComponentS *SdifFrameTypeGetComponent(SdifFrameTypeS *t, const char *name) {
  // The name must not be null, since a std::string is built from it. The lambda keeps just the
  // pointer, which is enough because it is used within this call.
  return findIndexed(t, std::string(name), &ComponentIndex::byName,
                     [name](SdifComponentS *c) { return std::strcmp(c->Name, name) == 0; });
}

// Needs no side index because the matrix signature is the table's own key. As with the other
// lookups, the base chain comes first.
SdifComponentS *SdifFrameTypeGetComponent_MtrxS(SdifFrameTypeS *t, SdifSignature sig) {
  if (!t) return nullptr;
  if (SdifComponentS *c = SdifFrameTypeGetComponent_MtrxS(t->Pre, sig)) return c;
  return static_cast<SdifComponentS *>(SdifHashTableSearchInt4(t->ComponentTable, sig));
}

SdifComponentS *SdifFrameTypeGetNthComponent(SdifFrameTypeS *t, uint32_t num) {
  return findIndexed(t, num, &ComponentIndex::byNum, [num](SdifComponentS *c) { return c->Num == num; });
}

SdifSignature SdifFrameTypeGetComponentSignature(SdifComponentS *c) { return c->MtrxS; }
const char *SdifFrameTypeGetComponentName(SdifComponentS *c) { return c->Name; }
uint32_t SdifFrameTypeGetNbComponents(SdifFrameTypeS *t) { return t->NbComponent; }

// Adds a component and returns the type, or returns null with the type unchanged. Both the matrix
// signature and the name must be new across the whole base chain, so one frame type cannot hold
// two components of the same matrix type.
SdifFrameTypeS *SdifFrameTypePutComponent(SdifFrameTypeS *t, SdifSignature sig, const char *name) {
  if (SdifFrameTypeGetComponent_MtrxS(t, sig)) {
    _SdifError(eTagExistsAlready, SdifSignatureToString(sig));
    return nullptr;
  }
  if (SdifFrameTypeGetComponent(t, name)) {
    _SdifError(eTagExistsAlready, name);
    return nullptr;
  }
  // Checked after the duplicates, so repeating an existing component is reported as such even when
  // the type is closed.
  if (!sdifdetail::openForDefinitions(t->ModifMode, t->Signature)) return nullptr;
  // The number is taken before NbComponent is raised, which keeps numbers consecutive.
  SdifComponentS *c = SdifCreateComponent(sig, name, t->NbComponent + 1);
  if (!c) return nullptr;
  SdifHashTablePutInt4(t->ComponentTable, sig, c);
  t->ComponentCount++;
  t->NbComponent++;
  if (ComponentIndex *index = componentIndexOf(t)) {
    try {
      index->byName.emplace(c->Name, c);
      index->byNum.emplace(c->Num, c);
    } catch (...) {
      // An insertion can throw after one map has been updated and the other has not. Keeping such
      // an index would make lookups miss components, so it is dropped and they fall back to the
      // table, which already holds the new one.
      delete index;
      t->ComponentIndex = nullptr;
    }
  }
  return t;
}

SdifFrameTypeS *SdifGetFrameType(SdifHashTableS *table, SdifSignature signature) {
  return static_cast<SdifFrameTypeS *>(SdifHashTableSearchInt4(table, signature));
}
void SdifPutFrameType(SdifHashTableS *table, SdifFrameTypeS *t) { SdifHashTablePutInt4(table, t->Signature, t); }

// Looks at ComponentCount rather than NbComponent, so a type that merely inherits components from
// its base does not count. Stops at the first match.
int SdifExistUserFrameType(SdifHashTableS *table) {
  SdifHashTableIteratorS it{};
  for (SdifHashTableIteratorInitLoop(&it, table); SdifHashTableIteratorIsNext(&it);) {
    SdifFrameTypeS *t = static_cast<SdifFrameTypeS *>(SdifHashTableIteratorGetNext(&it));
    if (t && t->ComponentCount > 0) return 1;
  }
  return 0;
}

// Builds a type without a base from pairs of matrix signature and component name; list order
// decides the component numbers.
static SdifFrameTypeS *coded(const char *sig, std::initializer_list<std::pair<const char *, const char *>> comps) {
  SdifFrameTypeS *t = SdifCreateFrameType(SdifStringToSignature(sig), nullptr);
  if (!t) return nullptr;
  for (auto &c : comps) SdifFrameTypePutComponent(t, SdifStringToSignature(c.first), c.second);
  // Closing has to come last, because each SdifFrameTypePutComponent call above checks ModifMode.
  t->ModifMode = eModifModeClosed;
  return t;
}

// The order fixes the numbers 1FQ0 = 1, 1FOF = 2, 1CHA = 3, which is also the order in which
// SdifFrameDataPutComponentMatrixData accepts matrices for a frame of this type. Reordering the
// list would change both.
SdifFrameTypeS *CreateF_1FOB() {
  return coded("1FOB", {{"1FQ0", "PitchModeHit"}, {"1FOF", "Formants"}, {"1CHA", "FormantsChannels"}});
}
SdifFrameTypeS *CreateF_1REB() { return coded("1REB", {{"1RES", "Filters"}, {"1CHA", "FiltersChannels"}}); }
SdifFrameTypeS *CreateF_1NOI() { return coded("1NOI", {{"1DIS", "NoiseInfo"}}); }

// Registers the three frame types built above and the five matrix types their components refer to.
// A type that could not be created is left out and the rest are still registered.
void SdifCreatePredefinedTypes(SdifHashTableS *matrixTable, SdifHashTableS *frameTable) {
  for (SdifMatrixTypeS *t : {CreateM_1FQ0(), CreateM_1FOF(), CreateM_1CHA(), CreateM_1RES(), CreateM_1DIS()})
    if (t) SdifPutMatrixType(matrixTable, t);
  for (SdifFrameTypeS *t : {CreateF_1FOB(), CreateF_1REB(), CreateF_1NOI()})
    if (t) SdifPutFrameType(frameTable, t);
}

// Type definitions as text. A 1MTD line gives a matrix signature and its column names; a 1FTD line
// gives a frame signature and its components as pairs of matrix signature and name. Every matrix
// signature used in a 1FTD line has its 1MTD line earlier, so keep that order when adding types.
// Some component names differ from the coded types: 1FQ0 in 1FOB is FundamentalFrequencyEstimate
// here but PitchModeHit in CreateF_1FOB, so a lookup by name depends on which definition was
// loaded.
const char *gSdifTypesText =
    "\n"
    "  1MTD  1NVT\t{NVTText}\n"
    "  1MTD  1TYP\t{TYPText}\n"
    "  1MTD  1IDS\t{IDSText}\n"
    "  1MTD  1GAI\t{Gain}\n"
    "  1MTD  IWIN\t{WindowIdentifier, WindowSize}\n"
    "  1MTD  1WIN\t{Samples}\n"
    "  1MTD  1CHA\t{Channel1, Channel2}\n"
    "  1MTD  1FQ0\t{Frequency, Confidence, Score, RealAmplitude}\n"
    "  1MTD  1PIC\t{Frequency, Amplitude, Phase, Confidence}\n"
    "  1MTD  1TRC\t{Index, Frequency, Amplitude, Phase}\n"
    "  1MTD  1HRM\t{Index, Frequency, Amplitude, Phase}\n"
    "  1MTD  1HRE\t{MeanDeltaFrequency, Harmonicity, WeightedHarmonicity}\n"
    "  1MTD  IENV\t{HighestBinFrequency, ScaleType, BreakFrequency}\n"
    "  1MTD  1ENV\t{Env}\n"
    "  1MTD  ITFC\t{SamplingRate, Order}\n"
    "  1MTD  1CEC\t{CepstralCoefficients}\n"
    "  1MTD  1ARA\t{AutoRegressiveCoefficients}\n"
    "  1MTD  1ARK\t{ReflectionCoefficients}\n"
    "  1MTD  1ARR\t{AutoCorrelationCoefficients}\n"
    "  1MTD  1FOF\t{Frequency, Amplitude, BandWidth, Tex, DebAtt, Atten, Phase}\n"
    "  1MTD  2RES\t{Frequency, Amplitude, DecayRate, Phase}\n"
    "  1MTD  1RES\t{Frequency, Amplitude, BandWidth, Saliance, Correction}\n"
    "  1MTD  1DIS\t{Distribution, Amplitude}\n"
    "  1MTD  ISTF\t{DFTPeriod, WindowDuration, FFTSize}\n"
    "  1MTD  1STF\t{Real, Imaginary}\n"
    "  1MTD  INRG\t{Scale, NormalisationFactor}\n"
    "  1MTD  1NRG\t{Energy}\n"
    "  1MTD  1BND\t{LowerFrequencyLimit, UpperFrequencyLimit}\n"
    "  1MTD  ITDS\t{SamplingRate}\n"
    "  1MTD  1TDS\t{Sample}\n"
    "  1MTD  1PEM\t{Identifier, Parameter1, Parameter2, Parameter3}\n"
    "  1MTD  ITMR\t{Index, Frequency, Amplitude, Phase}\n"
    "  1MTD  ITMI\t{Index}\n"
    "  1MTD  1BEG\t{Id}\n"
    "  1MTD  1END\t{Id}\n"
    "  1MTD  1SEG\t{Confidence}\n"
    "  1MTD  1LAB\t{Chars}\n"
    "  1MTD  1VUN\t{VoicingCoefficient}\n"
    "  1MTD  1VUF\t{CuttingFrequency}\n"
    "  1MTD  1MID\t{Status, Data1, Data2}\n"
    "  1MTD  1SYX\t{Data}\n"
    "  1MTD  EMPM\t{Value, Index}\n"
    "  1MTD  EMJR\t{Record}\n"
    "\n"
    "  1FTD  1NVT\t{1NVT NameValueTable;}\n"
    "  1FTD  1TYP\t{1TYP TypeDefinitions;}\n"
    "  1FTD  1IDS\t{1IDS StreamInfo;}\n"
    "  1FTD  1GAI\t{1GAI Gain;}\n"
    "  1FTD  1WIN\t{IWIN WindowInfo; 1WIN Window;}\n"
    "  1FTD  1FQ0\t{1FQ0 FundamentalFrequencyEstimate;}\n"
    "  1FTD  1PIC\t{1PIC PickedPeaks;}\n"
    "  1FTD  1TRC\t{1TRC SinusoidalTracks;}\n"
    "  1FTD  1HRM\t{1HRM HarmonicPartials;}\n"
    "  1FTD  1HRE\t{1HRE HarmonicityEstimate;}\n"
    "  1FTD  1ENV\t{IENV SpectralEnvelopeInfo; 1ENV SpectralEnvelope; 1GAI Gain;}\n"
    "  1FTD  1CEC\t{1CEC CepstralCoefs;}\n"
    "  1FTD  1ARA\t{1GAI Gain; 1ARA ARACoefs;}\n"
    "  1FTD  1ARK\t{1GAI Gain; 1ARK ARKCoefs;}\n"
    "  1FTD  1ARR\t{1ARR ARRCoefs;}\n"
    "  1FTD  1NOI\t{1DIS NoiseDistribution;}\n"
    "  1FTD  1FOB\t{1FQ0 FundamentalFrequencyEstimate; 1FOF Formants; 1CHA Channels;}\n"
    "  1FTD  1REB\t{1RES Filters; 1CHA Channels;}\n"
    "  1FTD  ISTF\t{ISTF FourierTransformInfo;}\n"
    "  1FTD  1STF\t{ISTF FourierTransformInfo; 1STF FourierTransform; 1WIN Window;}\n"
    "  1FTD  1NRG\t{INRG ScaleAndFactor; 1NRG Energy; IWIN WindowInfo; 1WIN Window;}\n"
    "  1FTD  1BND\t{1BND Bands;}\n"
    "  1FTD  1SEG\t{1SEG Segmentation;}\n"
    "  1FTD  1MRK\t{1BEG SegmentStart; 1END SegmentEnd; 1SEG Segmentation; 1LAB Label; 1PEM PeriodMarker; "
    "ITMR TransientMarkerRepresentation; ITMI TransientMarkerIdentifier;}\n"
    "  1FTD  1VUV\t{1VUN VoicedUnvoicedNorm; 1VUF VoicedUnvoicedFreq;}\n"
    "  1FTD  1MID\t{1MID MIDIEvent; 1SYX MIDISystemExclusive;}\n"
    "  1FTD  EFPM\t{EMPM Tableau; EMJR EndRecording;}\n";
