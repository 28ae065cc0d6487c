#include "hrtf/VornSdifUtils.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "TarnoDspException.h"
#include "hrtf/VornHrtfInternal.h"

#if VORN_HRTF_WITH_SDIF
#include "SdifFile.h"
#include "SdifFRead.h"
#include "SdifHard_OS.h"
#include "SdifHash.h"
#include "SdifList.h"
#include "SdifNameValue.h"
#include "SdifCheck.h"
#endif

namespace Vorn {

// Searches the whole string, case-sensitively, and not just its end: "a.sdif.bak" contains ".sdif"
// and passes.
bool CheckFileExtension(char const* fileName, char const* extension)
{
    if (!fileName || !extension)
        return false;
    return std::strstr(fileName, extension) != nullptr;
}

#if VORN_HRTF_WITH_SDIF

namespace {

char const* const kSourceTag = "hrtf/VornSdifUtils";
char const* const kHeaderTable = "HrtfInfos";

// Packs four characters with the first in the highest byte, so "HRTF" becomes 0x48525446 and
// compares directly with the signatures the library returns. The casts through unsigned char keep
// a byte above 127 from spreading its sign over the other bytes.
constexpr SdifSignature Signature(char const (&text)[5])
{
    return (static_cast<SdifSignature>(static_cast<unsigned char>(text[0])) << 24) |
           (static_cast<SdifSignature>(static_cast<unsigned char>(text[1])) << 16) |
           (static_cast<SdifSignature>(static_cast<unsigned char>(text[2])) << 8) |
           static_cast<SdifSignature>(static_cast<unsigned char>(text[3]));
}

SdifSignature const kSignatureHRTF = Signature("HRTF");
SdifSignature const kSignatureXPOS = Signature("XPOS");
SdifSignature const kSignatureXAED = Signature("XAED");
SdifSignature const kSignatureXITD = Signature("XITD");
SdifSignature const kSignatureXIIR = Signature("XIIR");
SdifSignature const kSignatureXFIR = Signature("XFIR");
// Position and delay matrices must carry this data type; the filter matrices are not tested for
// it.
SdifUInt4 const kFloat8 = 0x0008;
int const kEndOfFileCode = 4;  // what SdifFGetSignature returns after the last frame

// Undoes Signature for messages, taking bytes from the top down with shifts 24, 16, 8 and 0. A
// byte outside printable ASCII shows as '?', so a damaged signature cannot put control characters
// into the diagnostic.
std::string SignatureText(SdifSignature signature)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        char const c = static_cast<char>((signature >> (24 - 8 * i)) & 0xFF);
        text[static_cast<std::size_t>(i)] = (c >= 32 && c < 127) ? c : '?';
    }
    return text;
}

// Run by the functions here that open or check a file by name, so callers need no set-up call of
// their own. The library does the work once and ignores later calls.
void ensureSdifInitialised()
{
    SdifGenInitCond("");
}

// Closes the handle on every path out of a read.
struct FileCloser {
    // The closer owns the handle from construction on. A copy would close it twice, so it is used
    // only as a named local, declared right after the open succeeded.
    SdifFileS* file;
    ~FileCloser()
    {
        if (file)
            SdifFClose(file);
    }
};

// Returns the first table whose "TableName" value equals tableName, or null. The table belongs to
// the file and is gone once the file is closed. The loop position is kept inside the list itself,
// so two walks over the same list must not be nested.
SdifNameValueTableS* findTable(SdifFileS* file, char const* tableName)
{
    if (!file || !tableName)
        return nullptr;
    SdifNameValuesLS* values = SdifFNameValueList(file);
    if (!values)
        return nullptr;
    SdifListS* tables = SdifNameValueTableList(values);
    if (!tables)
        return nullptr;
    for (SdifListInitLoop(tables); SdifListIsNext(tables);) {
        auto* table = static_cast<SdifNameValueTableS*>(SdifListGetNext(tables));
        if (!table)
            continue;
        SdifNameValueS* pair = SdifNameValueTableGetNV(table, "TableName");
        if (pair && std::strcmp(SdifNameValueGetValue(pair), tableName) == 0)
            return table;
    }
    return nullptr;
}

// Decimal prefix: leading white space, optional sign, digits; no digits reads 0.
long long parseIntegerPrefix(std::string const& text)
{
    return std::strtoll(text.c_str(), nullptr, 10);  // saturates at the range ends
}

// On false, out keeps its value. Text without digits counts as 0, "44100 Hz" gives 44100, and "-1"
// or "4294967296" is refused. A number too long for 64 bits saturates in the parser and then fails
// the same range test.
bool getCount(SdifFileS* file, char const* key, unsigned& out)
{
    std::string text;
    if (!GetValueFromNVT(text, file, kHeaderTable, key))
        return false;
    long long const value = parseIntegerPrefix(text);
    // Negative counts make the key count as missing; so do counts no 32-bit field holds.
    if (value < 0 || value > static_cast<long long>(UINT32_MAX))
        return false;
    out = static_cast<unsigned>(value);
    return true;
}

// Unlike getCount, this clamps instead of refusing: "3000000000" gives INT_MAX. It fails only when
// the table or the key is missing.
bool getInteger(SdifFileS* file, char const* key, int& out)
{
    std::string text;
    if (!GetValueFromNVT(text, file, kHeaderTable, key))
        return false;
    long long const value = parseIntegerPrefix(text);
    out = static_cast<int>(value < INT_MIN ? INT_MIN : (value > INT_MAX ? INT_MAX : value));
    return true;
}

// Reads every row of the current matrix into out, three values per row. Rows are
// appended as they are read, so a row count larger than the file holds cannot
// drive an allocation: reading stops at the first error the file records.
int readTripletRows(SdifFileS* file, std::vector<CartesianVector>& out, bool aed, bool normalise)
{
    SdifUInt4 const rows = SdifFCurrNbRow(file);
    out.clear();
    int bytes = 0;
    for (SdifUInt4 r = 0; r < rows; ++r) {
        // The byte count includes the failing row, but that row is not appended. The caller
        // therefore has to ask SdifFLastError before it trusts the number of rows.
        bytes += static_cast<int>(SdifFReadOneRow(file));
        if (SdifFLastError(file))
            break;
        // Library columns count from 1. Both callers have already made sure that the matrix has
        // exactly three.
        double const a = SdifFCurrOneRowCol(file, 1);
        double const b = SdifFCurrOneRowCol(file, 2);
        double const c = SdifFCurrOneRowCol(file, 3);
        if (aed) {
            // The conversion brings the angles into range whether or not normalise is
            // set, so both give the same positions.
            (void)normalise;
            out.push_back(hrtfdetail::PositionFromAED(static_cast<float>(a), static_cast<float>(b),
                                                      static_cast<float>(c)));
        } else {
            out.emplace_back(static_cast<float>(a), static_cast<float>(b), static_cast<float>(c));
        }
    }
    return bytes;
}

// Fills values in place, row after row, and never resizes it: the caller must have sized it from
// the header. Only the product is compared, so with 256 values both 2 x 128 and 128 x 2 are
// accepted.
int readFilterCoeffsMatrix(SdifFileS* file, std::vector<float>& values)
{
    // Widened to 64 bits before multiplying; in 32 bits, 65536 x 65536 would wrap to 0 and match
    // an empty vector.
    std::uint64_t const rows = SdifFCurrNbRow(file);
    std::uint64_t const columns = SdifFCurrNbCol(file);
    if (rows * columns != values.size())
        throw tarnodsp::TarnoDspException("Invalid Filter matrix ! ", kSourceTag, __LINE__);
    int bytes = 0;
    std::size_t k = 0;
    for (std::uint64_t r = 0; r < rows; ++r) {
        bytes += static_cast<int>(SdifFReadOneRow(file));
        // After an error the remaining values keep their old contents. readFrames turns the
        // recorded error into an exception.
        if (SdifFLastError(file))
            break;
        for (std::uint64_t c = 0; c < columns; ++c)
            values[k++] = static_cast<float>(SdifFCurrOneRowCol(file, static_cast<SdifUInt4>(c + 1)));
    }
    return bytes;
}

}  // namespace

bool IsValidSdifFile(char const* fileName)
{
    ensureSdifInitialised();
    return fileName && SdifCheckFileFormat(fileName) != 0;
}

// Opens the file just for the header. When it cannot be opened, infos stays untouched; otherwise
// infos is replaced even if the result is false.
bool GetHrtfHeaderInfos(char const* fileName, HrtfHeaderInfos& infos)
{
    ensureSdifInitialised();
    SdifFileS* file = fileName ? SdifFOpen(fileName, eReadFile) : nullptr;
    if (!file) {
        hrtfdetail::PostDiagnostic(std::string("error reading ") + (fileName ? fileName : ""), kSourceTag, __LINE__,
                                   "GetHrtfHeaderInfos");
        return false;
    }
    FileCloser closer{file};
    // The order is fixed by the file layout: general header first, then the text chunks that hold
    // the tables. Before the second call the name-value list has nothing to find.
    SdifFReadGeneralHeader(file);
    SdifFReadAllASCIIChunks(file);
    return GetHrtfHeaderInfos(file, infos);
}

bool ContainsHrtfInfosHeader(char const* fileName)
{
    ensureSdifInitialised();
    SdifFileS* file = fileName ? SdifFOpen(fileName, eReadFile) : nullptr;
    if (!file) {
        hrtfdetail::PostDiagnostic(std::string("can't open the file ") + (fileName ? fileName : ""), kSourceTag,
                                   __LINE__, "ContainsHrtfInfosHeader");
        return false;
    }
    FileCloser closer{file};
    SdifFReadGeneralHeader(file);
    SdifFReadAllASCIIChunks(file);
    // Only the presence of the table is tested; its keys may still be incomplete, which
    // GetHrtfHeaderInfos would report.
    return GetIndexOfNVTByName(file, kHeaderTable) != -1;
}

int GetIndexOfNVTByName(SdifFileS* file, char const* tableName)
{
    SdifNameValueTableS* table = findTable(file, tableName);
    return table ? static_cast<int>(SdifNameValueTableGetNumTable(table)) : -1;
}

// Gives -1 for a missing table, which differs from 0 for a table holding nothing but its name. A
// table with its name and 15 keys gives 15.
int GetNumberOfElementsInNVT(SdifFileS* file, char const* tableName)
{
    SdifNameValueTableS* table = findTable(file, tableName);
    if (!table)
        return -1;
    // The table was found by its "TableName" pair, which does not count.
    return static_cast<int>(SdifHashTableGetNbData(SdifNameValueTableGetHashTable(table))) - 1;
}

void GetListOfNVTTableNames(SdifFileS* file, std::vector<std::string>& names)
{
    names.clear();
    if (!file)
        return;
    SdifNameValuesLS* values = SdifFNameValueList(file);
    SdifListS* tables = values ? SdifNameValueTableList(values) : nullptr;
    if (!tables)
        return;
    for (SdifListInitLoop(tables); SdifListIsNext(tables);) {
        auto* table = static_cast<SdifNameValueTableS*>(SdifListGetNext(tables));
        SdifNameValueS* pair = table ? SdifNameValueTableGetNV(table, "TableName") : nullptr;
        // The text is copied into a string, so the names outlive the file handle. Tables without a
        // "TableName" are left out, so a position in names need not match a table's number.
        if (pair)
            names.emplace_back(SdifNameValueGetValue(pair));
    }
}

// A missing table returns false silently, while a missing key also posts a diagnostic. In both
// cases value is left as it was; on success it receives a copy that stays valid after the file is
// closed.
bool GetValueFromNVT(std::string& value, SdifFileS* file, char const* tableName, char const* key)
{
    SdifNameValueTableS* table = findTable(file, tableName);
    if (!table || !key)
        return false;
    SdifNameValueS* pair = SdifNameValueTableGetNV(table, key);
    if (!pair) {
        hrtfdetail::PostDiagnostic(std::string("No field ") + key + " in NVT " + tableName, kSourceTag, __LINE__,
                                   "GetValueFromNVT");
        return false;
    }
    value = SdifNameValueGetValue(pair);
    return true;
}

// These four go through getCount, so a negative or too large number makes the header incomplete in
// the same way as an absent key.
bool GetNumCoefficients(SdifFileS* file, unsigned& out) { return getCount(file, "FiltersLength", out); }
bool GetNumPoints(SdifFileS* file, unsigned& out) { return getCount(file, "NumPoints", out); }
bool GetNumChannels(SdifFileS* file, unsigned& out) { return getCount(file, "NumChannels", out); }
bool GetSampleRate(SdifFileS* file, unsigned& out) { return getCount(file, "SamplingRate", out); }

bool GetFlagItdExtracted(SdifFileS* file, FlagItdExtracted& out)
{
    int value = 0;
    if (!getInteger(file, "ITDExtracted", value))
        return false;
    // The file stores the enumerator's number itself, so renumbering the enumerators would change
    // the meaning of existing files.
    out = static_cast<FlagItdExtracted>(value);
    return true;
}

bool GetFlagDataIterpolated(SdifFileS* file, FlagDataIterpolated& out)
{
    int value = 0;
    if (!getInteger(file, "SpatialInterpolation", value))
        return false;
    out = static_cast<FlagDataIterpolated>(value);
    return true;
}

bool GetHrtfType(SdifFileS* file, HrtfType& out)
{
    std::string text;
    if (!GetValueFromNVT(text, file, kHeaderTable, "DataType"))
        return false;
    // This calls the overload that takes text and maps it to the enumeration. The true returned
    // below says only that the key exists, not that its text was recognised.
    out = GetHrtfType(text.c_str());
    return true;
}

bool GetHrtfFilterType(SdifFileS* file, HrtfFilterType& out)
{
    std::string text;
    if (!GetValueFromNVT(text, file, kHeaderTable, "FiltersType"))
        return false;
    out = GetHrtfFilterType(text.c_str());
    return true;
}

bool GetOwner(SdifFileS* file, std::string& out) { return GetValueFromNVT(out, file, kHeaderTable, "Owner"); }
bool GetSubject(SdifFileS* file, std::string& out) { return GetValueFromNVT(out, file, kHeaderTable, "Subject"); }
bool GetCopyright(SdifFileS* file, std::string& out)
{
    return GetValueFromNVT(out, file, kHeaderTable, "Copyright");
}
bool GetAuthor(SdifFileS* file, std::string& out) { return GetValueFromNVT(out, file, kHeaderTable, "Author"); }
bool GetDate(SdifFileS* file, std::string& out) { return GetValueFromNVT(out, file, kHeaderTable, "Generated"); }
bool GetOriginalMeasurementSet(SdifFileS* file, std::string& out)
{
    return GetValueFromNVT(out, file, kHeaderTable, "MeasurementSet");
}
bool GetInterpolatedSet(SdifFileS* file, std::string& out)
{
    return GetValueFromNVT(out, file, kHeaderTable, "InterpolationSet");
}

bool GetHrtfHeaderInfos(SdifFileS* file, HrtfHeaderInfos& infos)
{
    HrtfHeaderInfos read;
    // The author is looked up only so that a missing key fails the header; the text itself is
    // dropped.
    std::string author;
    bool ok = true;
    // Every key is looked up, even after a failure, so each missing key is named.
    ok &= GetAuthor(file, author);
    // The &= operator evaluates its right side even when ok is already false; && would stop at the
    // first missing key.
    ok &= GetOwner(file, read.owner);
    ok &= GetSubject(file, read.subject);
    ok &= GetDate(file, read.date);
    ok &= GetCopyright(file, read.copyright);
    ok &= GetSampleRate(file, read.samplingRate);
    ok &= GetHrtfType(file, read.hrtfType);
    ok &= GetHrtfFilterType(file, read.filterType);
    ok &= GetNumChannels(file, read.numChannels);
    ok &= GetNumPoints(file, read.numPoints);
    ok &= GetNumCoefficients(file, read.numCoefficients);
    ok &= GetOriginalMeasurementSet(file, read.originalMeasurementSet);
    ok &= GetInterpolatedSet(file, read.interpolationSet);
    ok &= GetFlagItdExtracted(file, read.flagItdExtracted);
    ok &= GetFlagDataIterpolated(file, read.flagInterp);
    // Assigned as a whole, also on failure: found keys are filled in, the others hold the defaults
    // of a fresh HrtfHeaderInfos, and nothing from an earlier file survives in infos.
    infos = read;
    return ok;
}

// The shape is tested before any row is read, because readTripletRows asks for columns 1 to 3
// without looking. Rows are taken as x, y, z without conversion.
int ReadXPOSMatrix(SdifFileS* file, std::vector<CartesianVector>& out)
{
    if (SdifFCurrNbCol(file) != 3 || SdifFCurrDataType(file) != kFloat8)
        throw tarnodsp::TarnoDspException("Invalid XPOS matrix", kSourceTag, __LINE__);
    return readTripletRows(file, out, false, false);
}

// Same demands as ReadXPOSMatrix, but the rows are azimuth, elevation and distance and come out as
// Cartesian positions. Both values of normalise give the same result.
int ReadXAEDMatrix(SdifFileS* file, std::vector<CartesianVector>& out, bool normalise)
{
    if (SdifFCurrNbCol(file) != 3 || SdifFCurrDataType(file) != kFloat8)
        throw tarnodsp::TarnoDspException("Invalid XAED matrix", kSourceTag, __LINE__);
    return readTripletRows(file, out, true, normalise);
}

int ReadXITDMatrix(SdifFileS* file, float& itd)
{
    if (SdifFCurrNbRow(file) != 1 || SdifFCurrNbCol(file) != 1 || SdifFCurrDataType(file) != kFloat8)
        throw tarnodsp::TarnoDspException("Invalid ITD matrix", kSourceTag, __LINE__);
    int const bytes = static_cast<int>(SdifFReadOneRow(file));
    // On a read error itd keeps the caller's value, so the caller should initialise it and then
    // check SdifFLastError.
    if (!SdifFLastError(file))
        itd = static_cast<float>(SdifFCurrOneRowCol(file, 1));
    return bytes;
}

// Both filter kinds share one reader, since only the use of the numbers differs. Which kind is
// allowed is decided in readFrames from the header's filter type.
int ReadXIIRMatrix(SdifFileS* file, std::vector<float>& values) { return readFilterCoeffsMatrix(file, values); }
int ReadXFIRMatrix(SdifFileS* file, std::vector<float>& values) { return readFilterCoeffsMatrix(file, values); }

namespace hrtfdetail {

namespace {

// Walks the frames of a newly opened file. One round reads a frame header, consumes or skips the
// whole frame, then fetches the next signature; leaving bytes unread would make the next header
// read start in the wrong place. Failures leave as exceptions, with the sink possibly filled in
// part.
void readFrames(std::string const& name, HrtfHeaderInfos const& header, char const* tag, char const* function,
                FrameSink& sink)
{
    using tarnodsp::TarnoDspException;
    ensureSdifInitialised();
    SdifFileS* file = SdifFOpen(name.c_str(), eReadFile);
    if (!file)
        throw TarnoDspException("couldnt open file " + name, tag, __LINE__);
    FileCloser closer{file};
    SdifFReadGeneralHeader(file);
    SdifFReadAllASCIIChunks(file);
    // Every type other than FIR takes the second route: XIIR coefficients, with XITD delays
    // permitted. FIR sets accept XFIR only and refuse XITD.
    bool const fir = header.filterType == FIR;
    unsigned frames = 0;
    std::vector<CartesianVector> rows;
    while (!SdifFLastError(file)) {
        SdifFReadFrameHeader(file);
        if (SdifFLastError(file))
            break;
        SdifSignature const signature = SdifFCurrFrameSignature(file);
        if (signature != kSignatureHRTF) {
            PostDiagnostic("unexpected frames" + SignatureText(signature), tag, __LINE__, function);
            SdifFSkipFrameData(file);
        } else {
            ++frames;
            // Frame IDs start at 1 and indices at 0. An ID of 0 wraps to 4294967295, which the
            // range test below also refuses, so the callbacks see only indices below numPoints.
            unsigned const index = SdifFCurrID(file) - 1u;
            if (index >= sink.numPoints)
                throw TarnoDspException("too many HRTF frames ? " + name, tag, __LINE__);
            sink.setIndex(index);
            SdifUInt4 const numMatrices = SdifFCurrNbMatrix(file);
            for (SdifUInt4 m = 0; m < numMatrices; ++m) {
                // At the end of the file the header read returns 0 without recording an
                // error; a frame that promises more matrices than the file holds ends here.
                if (SdifFReadMatrixHeader(file) == 0 || SdifFLastError(file))
                    throw TarnoDspException("error reading file " + name, tag, __LINE__);
                SdifSignature const matrix = SdifFCurrMatrixSignature(file);
                int bytes = 0;
                if (matrix == kSignatureXPOS || matrix == kSignatureXAED) {
                    bool const aed = matrix == kSignatureXAED;
                    bytes = aed ? ReadXAEDMatrix(file, rows, true) : ReadXPOSMatrix(file, rows);
                    // Tested before the row count, so a matrix cut short by the end of the file is
                    // reported as a read error and not as a wrong shape.
                    if (SdifFLastError(file))
                        throw TarnoDspException("error reading file " + name, tag, __LINE__);
                    if (rows.size() != sink.positionRows)
                        throw TarnoDspException(std::string(aed ? "exception reading XAED matrix "
                                                                : "exception reading XPOS matrix ") +
                                                    name,
                                                tag, __LINE__);
                    // Such a position breaks the nearest-point search: a NaN first point
                    // makes every comparison false and is kept for every query.
                    for (CartesianVector const& row : rows)
                        if (!std::isfinite(row.x) || !std::isfinite(row.y) || !std::isfinite(row.z))
                            throw TarnoDspException("point " + std::to_string(index + 1) +
                                                        " has a position that is not a finite number in file " + name,
                                                    tag, __LINE__);
                    sink.setPositions(index, rows);
                } else if (matrix == kSignatureXITD) {
                    if (fir)
                        throw TarnoDspException("XITD matrix with FIR filters ? " + name, tag, __LINE__);
                    float itd = 0.f;
                    bytes = ReadXITDMatrix(file, itd);
                    sink.setItd(index, itd);
                } else if (matrix == kSignatureXIIR) {
                    if (fir)
                        throw TarnoDspException("XIIR matrix with FIR filters ? " + name, tag, __LINE__);
                    // The callback returns a reference to the point's own vector, which is filled
                    // directly. Its size, set during prepare, is what the matrix must match.
                    bytes = ReadXIIRMatrix(file, sink.coefficients(index));
                } else if (matrix == kSignatureXFIR) {
                    if (!fir)
                        throw TarnoDspException("unexpected XFIR matrix ? " + name, tag, __LINE__);
                    bytes = ReadXFIRMatrix(file, sink.coefficients(index));
                } else {
                    // Skipping the data also skips its padding, hence the continue past the
                    // padding step below.
                    SdifFSkipMatrixData(file);
                    continue;
                }
                // Matrix data is padded to a multiple of 8 bytes: 12 bytes of values are followed
                // by 4 of padding. Without this step the next matrix header would be read from the
                // padding.
                SdifFReadPadding(file, SdifFPaddingCalculate(file->Stream, static_cast<std::uint64_t>(bytes)));
                if (SdifFLastError(file))
                    throw TarnoDspException("error reading file " + name, tag, __LINE__);
            }
        }
        std::size_t count = 0;
        // Reads the signature of the next frame, which SdifFReadFrameHeader expects to be consumed
        // already. It must therefore run after skipped frames too.
        int const code = SdifFGetSignature(file, &count);
        if (SdifFLastError(file))
            throw TarnoDspException("error reading file " + name, tag, __LINE__);
        if (code == kEndOfFileCode)
            break;
    }
    // Catches the errors that ended the loop through its condition or the break after the frame
    // header; without it a damaged file could pass as a complete one.
    if (SdifFLastError(file))
        throw TarnoDspException("error reading file " + name, tag, __LINE__);
    // Only HRTF frames are counted. A header that announces 187 points over 186 such frames fails
    // here, so missing points do not go unnoticed.
    if (frames != sink.numPoints)
        throw TarnoDspException("invalid number of HRTF frames ? " + name, tag, __LINE__);
}

}  // namespace

void LoadSdifSet(char const* fileName, HrtfHeaderInfos& header, char const* sourceTag, char const* function,
                 std::function<void(HrtfHeaderInfos const&)> const& prepare, FrameSink& sink)
{
    using tarnodsp::TarnoDspException;
    std::string const name = fileName ? fileName : "";
    try {
        // The file is opened anew for the header and for the frames, so no handle is held while
        // prepare runs. A null name has become an empty one by now.
        if (!IsValidSdifFile(name.c_str()))
            throw TarnoDspException("invalid file " + name, sourceTag, __LINE__);
        if (!GetHrtfHeaderInfos(name.c_str(), header))
            throw TarnoDspException("invalid header " + name, sourceTag, __LINE__);
        std::string reason;
        // Must come before prepare: the header's counts decide how much memory is requested, and a
        // few bytes of text could otherwise ask for billions of values.
        if (!CountsFitInFile(header.numPoints, header.numChannels, header.numCoefficients, FileSize(name.c_str()),
                             reason))
            throw TarnoDspException(reason + name, sourceTag, __LINE__);
        prepare(header);
        // Taken from the same header that prepare used, so the index limit in readFrames agrees
        // with the storage just sized.
        sink.numPoints = header.numPoints;
        readFrames(name, header, sourceTag, function, sink);
    } catch (TarnoDspException const& e) {
        // An exception that already carries the caller's tag goes on unchanged with its own line.
        // One from the matrix readers carries this file's tag instead and is rethrown with the
        // same message under the caller's.
        if (e.GetFile() == sourceTag)
            throw;
        throw TarnoDspException(e.GetMessage(), sourceTag, __LINE__);
    } catch (std::exception const& e) {
        // This also converts a bad_alloc from prepare or from a growing vector, so callers need to
        // handle a single exception type.
        throw TarnoDspException(e.what(), sourceTag, __LINE__);
    } catch (...) {
        throw TarnoDspException("unknown exception while loading file " + name, sourceTag, __LINE__);
    }
}

}  // namespace hrtfdetail

#else  // no SDIF reader in this build

// Without the library no file counts as valid, so code that asks first takes its ordinary "not an
// SDIF file" path.
bool IsValidSdifFile(char const*) { return false; }
bool GetHrtfHeaderInfos(char const*, HrtfHeaderInfos&) { return false; }
bool ContainsHrtfInfosHeader(char const*) { return false; }

namespace hrtfdetail {
void LoadSdifSet(char const* fileName, HrtfHeaderInfos&, char const* sourceTag, char const*,
                 std::function<void(HrtfHeaderInfos const&)> const&, FrameSink&)
{
    // Throws the same type and wording as the full build uses for an invalid file, so loaders need
    // no case of their own. Neither prepare nor the sink is touched.
    throw tarnodsp::TarnoDspException(std::string("invalid file ") + (fileName ? fileName : ""), sourceTag, __LINE__);
}
}  // namespace hrtfdetail

#endif

}  // namespace Vorn
