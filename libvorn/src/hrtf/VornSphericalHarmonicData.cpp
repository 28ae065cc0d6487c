/*
 * Loads a spherical-harmonic HRTF set from an SDIF file into one complex matrix per ear, plus a
 * plain info struct describing them. The manager's constructor sets default types and then runs
 * the load; names without ".shb" stop there and leave the matrices and counts as they were. For a
 * ".shb" name, readSet checks the header with readLayout, sizes two local matrices, then walks the
 * frames and lets readCoefficients store each row in the internal order. The members are swapped
 * in and the info copied only after that walk succeeds. Builds without the SDIF reader compile a
 * readSet that refuses the file.
 */
#include "hrtf/VornSphericalHarmonicData.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "TarnoDspException.h"
#include "hrtf/VornHrtfInternal.h"
#include "hrtf/VornSdifUtils.h"

#if VORN_HRTF_WITH_SDIF
#include "SdifFRead.h"
#include "SdifFile.h"
#include "SdifHard_OS.h"
#endif

namespace Vorn {

SphericalHarmonicData::SphericalHarmonicData()
{
    // Zeroing raw bytes is valid because the struct holds only char arrays, enums and unsigned
    // numbers. A std::string member would break this. It also makes an unloaded set report 0
    // channels and 0 bins.
    std::memset(&sphericalHarmonicInfo, 0, sizeof sphericalHarmonicInfo);
}

std::complex<float> SphericalHarmonicData::GetData(unsigned l, int m, unsigned bin, unsigned ear) const
{
    // The ears are numbered from 1, like the stream IDs in the file, so 0 is not the left ear.
    SphericalHarmonicBasis const* basis = nullptr;
    if (ear == 1)
        basis = &sphericalBasisLeft;
    else if (ear == 2)
        basis = &sphericalBasisRight;
    else
        return std::complex<float>(0.f, 0.f);
    // Degree l starts at row l * l and m = -l is its first row: l = 2, m = -1 gives 4 + 2 - 1 = 5.
    // The sum is done in signed long because m can be negative; neither the row nor the bin is
    // checked here.
    long const row = static_cast<long>(l) * static_cast<long>(l) + static_cast<long>(l) + m;
    return (*basis)[static_cast<unsigned>(row)][bin];
}

SphericalHarmonicManager::SphericalHarmonicManager(char const* fileName)
{
    sphericalHarmonicInfo.hrtfType = Binaural;
    sphericalHarmonicInfo.filterType = SH_COEFF;
    sphericalHarmonicInfo.normalization = SchmidtSeminormalized3D;
    // A virtual call made in a constructor runs this class's own LoadFromFile, so an override in a
    // derived class would not be used here.
    LoadFromFile(fileName);
}

void SphericalHarmonicManager::LoadFromFile(char const* fileName)
{
    if (CheckFileExtension(fileName ? fileName : "", ".shb"))
        LoadFromSphericalHarmonicFile(fileName);
}

namespace {

char const* const kSourceTag = "hrtf/VornSphericalHarmonicData";

// What the header of a set file declares, checked before anything is allocated.
struct SetLayout {
    HrtfHeaderInfos header;
    unsigned maxOrder = 0;
    SphericalHarmonicsNormalization normalization = SchmidtSeminormalized3D;
    SphericalHarmonicsSorting sorting = IncreasingDegrees;
    // Degree l has 2l + 1 orders, which sum to (L + 1)^2 over degrees 0 to L: order 2 gives 1 + 3
    // + 5 = 9 rows.
    unsigned numHarmonics() const { return (maxOrder + 1) * (maxOrder + 1); }
};

// Longer text is cut to 63 bytes so that the terminator always fits. Taking the array by reference
// keeps its size known to sizeof; a plain pointer would give the size of the pointer.
void copyText(char (&field)[64], std::string const& text)
{
    std::size_t const n = text.size() < sizeof field - 1 ? text.size() : sizeof field - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

#if VORN_HRTF_WITH_SDIF

// n & (n - 1) clears the lowest set bit, so only a power of two becomes 0: 8 & 7 is 0, but 12 & 11
// is 8. Zero needs its own test because it would pass.
bool isPowerOfTwo(unsigned n) { return n != 0 && (n & (n - 1)) == 0; }

using tarnodsp::TarnoDspException;

// Packs four characters with the first in the top byte, so "SHTF" becomes 0x53485446. The array
// size of 5 makes the compiler reject text that is not four characters plus terminator, and the
// unsigned char casts prevent sign extension.
constexpr SdifSignature Signature(char const (&text)[5])
{
    return (static_cast<SdifSignature>(static_cast<unsigned char>(text[0])) << 24) |
           (static_cast<SdifSignature>(static_cast<unsigned char>(text[1])) << 16) |
           (static_cast<SdifSignature>(static_cast<unsigned char>(text[2])) << 8) |
           static_cast<SdifSignature>(static_cast<unsigned char>(text[3]));
}

SdifSignature const kSignatureSHTF = Signature("SHTF");
SdifSignature const kSignatureXSHC = Signature("XSHC");
SdifUInt4 const kFloat4 = 0x0004;
SdifUInt4 const kFloat8 = 0x0008;
int const kEndOfFileCode = 4;  // what SdifFGetSignature returns after the last frame
unsigned const kMaxBins = 1u << 19;  // the largest inverse FFT the panner can make

// Unpacks from the top byte down, the reverse of Signature. Bytes outside printable ASCII become
// '?', so a damaged signature can still go into a message.
std::string SignatureText(SdifSignature signature)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        char const c = static_cast<char>((signature >> (24 - 8 * i)) & 0xFF);
        text[static_cast<std::size_t>(i)] = (c >= 32 && c < 127) ? c : '?';
    }
    return text;
}

// Closes the file on each way out of readSet, including the throws in the middle of a frame.
struct FileCloser {
    SdifFileS* file;
    ~FileCloser()
    {
        if (file)
            SdifFClose(file);
    }
};

bool parseNormalization(std::string const& text, SphericalHarmonicsNormalization& out)
{
    // The loop counts through the integers between the two enumerators, so the enum must stay
    // contiguous, and a value added after GaussNormalization would not be recognised until the
    // bound moves. The comparison is exact, including case, and out is unchanged when no name
    // matches.
    for (int v = Unnormalized; v <= GaussNormalization; ++v) {
        auto const value = static_cast<SphericalHarmonicsNormalization>(v);
        if (text == GetSphericalHarmonicsNormalizatioName(value)) {
            out = value;
            return true;
        }
    }
    return false;
}

bool parseSorting(std::string const& text, SphericalHarmonicsSorting& out)
{
    // A new sorting must be added to this list as well as to the enum, or files using it are
    // refused.
    for (SphericalHarmonicsSorting value : {IncreasingDegrees, AlternateDegrees}) {
        if (text == GetSphericalHarmonicsSortingName(value)) {
            out = value;
            return true;
        }
    }
    return false;
}

// The header table of the open file; every refusal names the file.
SetLayout readLayout(SdifFileS* file, std::string const& name)
{
    SetLayout layout;
    std::string order, normalization, sorting;
    // Every key is looked up, so each missing one gets its own diagnostic.
    bool ok = GetHrtfHeaderInfos(file, layout.header);
    ok &= GetValueFromNVT(order, file, "HrtfInfos", "MaxOrder");
    ok &= GetValueFromNVT(normalization, file, "HrtfInfos", "Normalization");
    ok &= GetValueFromNVT(sorting, file, "HrtfInfos", "Sorting");
    if (!ok)
        throw TarnoDspException("invalid header " + name, kSourceTag, __LINE__);
    if (layout.header.filterType != SH_COEFF)
        throw TarnoDspException("not a spherical-harmonic set " + name, kSourceTag, __LINE__);
    // Parsed as long long so that the range check sees the full number: 4294967298 narrowed first
    // to a 32-bit unsigned would pass as 2. Text too large even for long long saturates and is
    // refused too.
    long long const degree = std::strtoll(order.c_str(), nullptr, 10);
    if (degree < 0 || degree > static_cast<long long>(SphericalHarmonicManager::MaxOrder))
        throw TarnoDspException("invalid spherical-harmonic order in file " + name, kSourceTag, __LINE__);
    layout.maxOrder = static_cast<unsigned>(degree);
    if (!parseNormalization(normalization, layout.normalization))
        throw TarnoDspException("unknown spherical-harmonic normalization in file " + name, kSourceTag, __LINE__);
    if (!parseSorting(sorting, layout.sorting))
        throw TarnoDspException("unknown spherical-harmonic sorting in file " + name, kSourceTag, __LINE__);
    if (layout.header.numChannels != 2)
        throw TarnoDspException("invalid number of channels in file " + name, kSourceTag, __LINE__);
    unsigned const bins = layout.header.numCoefficients;
    if (bins < 2 || bins > kMaxBins || !isPowerOfTwo(bins))
        throw TarnoDspException("invalid number of frequency bins in file " + name, kSourceTag, __LINE__);
    // Both ears' matrices, at least four bytes a value, must fit in the file.
    std::uint64_t const values = 2ull * layout.numHarmonics() * 2ull * bins;
    // Order 1 with 4 bins declares 2 ears * 4 rows * 2 parts * 4 bins = 64 values, so at least 256
    // bytes. The product needs 64 bits: order 32 with 2^19 bins comes to 9135194112 bytes. Float8
    // files need twice this, so the test is only a lower bound that stops a small file from
    // causing a huge allocation.
    if (values * 4u > hrtfdetail::FileSize(name.c_str()))
        throw TarnoDspException("declared sizes exceed the file " + name, kSourceTag, __LINE__);
    return layout;
}

// Reads the current "XSHC" matrix into basis, re-sorting its rows; returns the bytes read.
std::uint64_t readCoefficients(SdifFileS* file, SetLayout const& layout, SphericalHarmonicBasis& basis,
                     std::string const& name)
{
    unsigned const rows = layout.numHarmonics();
    unsigned const bins = layout.header.numCoefficients;
    SdifUInt4 const type = SdifFCurrDataType(file);
    // The shape must match the header exactly, since basis was sized from it and the loops below
    // index by those sizes. Each bin takes two columns, hence 2 * bins.
    if ((type != kFloat4 && type != kFloat8) || SdifFCurrNbRow(file) != rows || SdifFCurrNbCol(file) != 2u * bins)
        throw TarnoDspException("invalid XSHC matrix in file " + name, kSourceTag, __LINE__);
    // Maps a row's place in the file to its place in memory. With IncreasingDegrees both index
    // calls are the same, so each row maps to itself; with AlternateDegrees rows move only within
    // their degree.
    std::vector<unsigned> target(rows);
    for (unsigned l = 0; l <= layout.maxOrder; ++l)
        for (int m = -static_cast<int>(l); m <= static_cast<int>(l); ++m)
            target[SphericalHarmonicsIndex(l, m, layout.sorting)] = SphericalHarmonicsIndex(l, m, IncreasingDegrees);
    std::uint64_t bytes = 0;
    for (unsigned r = 0; r < rows; ++r) {
        // The sum is kept in 64 bits because a Float8 matrix of the largest permitted size passes
        // 2^32 bytes.
        bytes += SdifFReadOneRow(file);
        // Leaves with a partly filled basis and no exception; the caller tests the same error
        // state after the padding step and throws there.
        if (SdifFLastError(file))
            break;
        std::vector<std::complex<float>>& row = basis[target[r]];
        for (unsigned k = 0; k < bins; ++k) {
            // SDIF columns count from 1, so bin 0 is in columns 1 and 2, and bin 3 in columns 7
            // and 8.
            double const re = SdifFCurrOneRowCol(file, 2 * k + 1);
            double const im = SdifFCurrOneRowCol(file, 2 * k + 2);
            // One non-number would keep an ear's filter ringing with it until Clear.
            if (!std::isfinite(re) || !std::isfinite(im))
                throw TarnoDspException("non-finite coefficient in file " + name, kSourceTag, __LINE__);
            row[k] = std::complex<float>(static_cast<float>(re), static_cast<float>(im));
        }
    }
    return bytes;
}

// Fills only what the caller passes in, and may leave it half written when it throws, so it should
// be given temporaries and not the live set.
void readSet(std::string const& name, SetLayout& layout, SphericalHarmonicBasis& left,
             SphericalHarmonicBasis& right)
{
    if (!IsValidSdifFile(name.c_str()))
        throw TarnoDspException("invalid file " + name, kSourceTag, __LINE__);
    SdifFileS* file = SdifFOpen(name.c_str(), eReadFile);
    if (!file)
        throw TarnoDspException("couldnt open file " + name, kSourceTag, __LINE__);
    FileCloser closer{file};
    // This order is required: the general header comes first, then the ASCII chunks, which hold
    // the name-value table that readLayout searches.
    SdifFReadGeneralHeader(file);
    SdifFReadAllASCIIChunks(file);
    layout = readLayout(file, name);
    left.Resize(layout.numHarmonics(), layout.header.numCoefficients);
    right.Resize(layout.numHarmonics(), layout.header.numCoefficients);
    // Indexed by ear - 1; set only after a matrix and its padding were read without error.
    bool seen[2] = {false, false};
    while (!SdifFLastError(file)) {
        // Expects the frame's signature to have been read already: by the ASCII chunk step for the
        // first frame, and by SdifFGetSignature at the bottom of the loop for later ones.
        SdifFReadFrameHeader(file);
        if (SdifFLastError(file))
            break;
        SdifSignature const signature = SdifFCurrFrameSignature(file);
        if (signature != kSignatureSHTF) {
            // A foreign frame is reported but is not an error, so files with extra frame kinds
            // still load.
            hrtfdetail::PostDiagnostic("unexpected frames" + SignatureText(signature), kSourceTag, __LINE__,
                                       "LoadFromSphericalHarmonicFile");
            SdifFSkipFrameData(file);
        } else {
            SdifUInt4 const ear = SdifFCurrID(file);
            if (ear != 1 && ear != 2)
                throw TarnoDspException("invalid ear in spherical-harmonic frame ? " + name, kSourceTag, __LINE__);
            SdifUInt4 const numMatrices = SdifFCurrNbMatrix(file);
            for (SdifUInt4 m = 0; m < numMatrices; ++m) {
                if (SdifFReadMatrixHeader(file) == 0 || SdifFLastError(file))
                    throw TarnoDspException("error reading file " + name, kSourceTag, __LINE__);
                if (SdifFCurrMatrixSignature(file) != kSignatureXSHC) {
                    SdifFSkipMatrixData(file);
                    continue;
                }
                std::uint64_t const bytes = readCoefficients(file, layout, ear == 1 ? left : right, name);
                // The file position must be moved past the matrix's padding before the next header
                // is read, or that header would be read from the wrong place.
                SdifFReadPadding(file, SdifFPaddingCalculate(file->Stream, bytes));
                if (SdifFLastError(file))
                    throw TarnoDspException("error reading file " + name, kSourceTag, __LINE__);
                seen[ear - 1] = true;
            }
        }
        std::size_t count = 0;
        // Reads the next frame's signature, and is also how a normal end of file is noticed.
        // Errors are tested before the code so that a failed read is not taken for the end.
        int const code = SdifFGetSignature(file, &count);
        if (SdifFLastError(file))
            throw TarnoDspException("error reading file " + name, kSourceTag, __LINE__);
        if (code == kEndOfFileCode)
            break;
    }
    // Catches the exits that did not throw, such as an error in a frame header.
    if (SdifFLastError(file))
        throw TarnoDspException("error reading file " + name, kSourceTag, __LINE__);
    // A file with one ear is refused, as the other matrix would never have been filled.
    if (!seen[0] || !seen[1])
        throw TarnoDspException("missing ear filters ? " + name, kSourceTag, __LINE__);
}

#else  // no SDIF reader in this build

void readSet(std::string const& name, SetLayout&, SphericalHarmonicBasis&, SphericalHarmonicBasis&)
{
    throw tarnodsp::TarnoDspException("invalid file " + name, kSourceTag, __LINE__);
}

#endif

}  // namespace

void SphericalHarmonicManager::LoadFromSphericalHarmonicFile(char const* fileName)
{
    using tarnodsp::TarnoDspException;
    std::string const name = fileName ? fileName : "";
    SetLayout layout;
    SphericalHarmonicBasis left;
    SphericalHarmonicBasis right;
    try {
        // Works on locals, so a throw leaves the members alone.
        readSet(name, layout, left, right);
    } catch (TarnoDspException const&) {
        // Passed on as it is, so the message and source line from readSet survive; the handlers
        // below would replace them.
        throw;
    } catch (std::exception const& e) {
        // Turns standard exceptions, such as std::bad_alloc from sizing the matrices, into the one
        // type callers are told to catch.
        throw TarnoDspException(e.what(), kSourceTag, __LINE__);
    } catch (...) {
        throw TarnoDspException("unknown exception while loading file " + name, kSourceTag, __LINE__);
    }
    // Nothing below allocates or throws: the set changes only once the whole file was read.
    std::swap(sphericalBasisLeft, left);
    // The previous matrices are now in the locals and are freed on return.
    std::swap(sphericalBasisRight, right);
    SphericalHarmonicBasisXmlInfo& info = sphericalHarmonicInfo;
    copyText(info.owner, layout.header.owner);
    copyText(info.subject, layout.header.subject);
    copyText(info.copyright, layout.header.copyright);
    info.hrtfType = layout.header.hrtfType;
    info.filterType = layout.header.filterType;
    info.normalization = layout.normalization;
    info.maxOrder = layout.maxOrder;
    info.numFrequencyBins = layout.header.numCoefficients;
    info.numChannels = layout.header.numChannels;
    info.samplingRate = layout.header.samplingRate;
    info.numPoints = layout.header.numPoints;
}

}  // namespace Vorn
