#pragma once
// Readers of HRTF SDIF set files (".hrtf", ".near", ".bin2trans"): the "HrtfInfos"
// name-value table that holds a set's header, and the matrices of the per-point
// "HRTF" frames (XPOS, XAED, XITD, XIIR, XFIR). Functions that take a file name open
// and close the file themselves, initialising the SDIF library on first use; the
// others work on a file whose general header and ASCII chunks have been read.
// All of them read files and allocate: never on the audio thread.
#include <string>
#include <vector>

#include "geometry/VornCartesianVector.h"
#include "hrtf/VornHRTF.h"

struct SdifFileS;

namespace Vorn {

// True when extension occurs anywhere in fileName (a substring test: "set.hrtf.txt"
// contains ".hrtf").
bool CheckFileExtension(char const* fileName, char const* extension);

// The file opens and begins with "SDIF".
bool IsValidSdifFile(char const* fileName);
// Opens the file, reads its header table into infos; false when a key is missing or
// the file cannot be opened (infos untouched then).
bool GetHrtfHeaderInfos(char const* fileName, HrtfHeaderInfos& infos);
// Whether the file holds a name-value table named "HrtfInfos".
bool ContainsHrtfInfosHeader(char const* fileName);

// Name-value tables of an open file.
int GetIndexOfNVTByName(SdifFileS* file, char const* tableName);        // 1-based; -1 when absent
int GetNumberOfElementsInNVT(SdifFileS* file, char const* tableName);   // pairs besides "TableName"; -1
void GetListOfNVTTableNames(SdifFileS* file, std::vector<std::string>& names);
bool GetValueFromNVT(std::string& value, SdifFileS* file, char const* tableName, char const* key);

// Keys of the "HrtfInfos" table. The counts are false (out unchanged) when absent or negative.
bool GetNumCoefficients(SdifFileS* file, unsigned& out);
bool GetNumPoints(SdifFileS* file, unsigned& out);
bool GetNumChannels(SdifFileS* file, unsigned& out);
bool GetSampleRate(SdifFileS* file, unsigned& out);
bool GetFlagItdExtracted(SdifFileS* file, FlagItdExtracted& out);
bool GetFlagDataIterpolated(SdifFileS* file, FlagDataIterpolated& out);
bool GetHrtfType(SdifFileS* file, HrtfType& out);
bool GetHrtfFilterType(SdifFileS* file, HrtfFilterType& out);
bool GetOwner(SdifFileS* file, std::string& out);
bool GetSubject(SdifFileS* file, std::string& out);
bool GetCopyright(SdifFileS* file, std::string& out);
bool GetAuthor(SdifFileS* file, std::string& out);
bool GetDate(SdifFileS* file, std::string& out);
bool GetOriginalMeasurementSet(SdifFileS* file, std::string& out);
bool GetInterpolatedSet(SdifFileS* file, std::string& out);
// All fifteen keys; true only when every one was present.
bool GetHrtfHeaderInfos(SdifFileS* file, HrtfHeaderInfos& infos);

// Matrix readers, called right after the matrix header was read. Each returns the
// bytes of values read (for the caller's padding step) and throws
// tarnodsp::TarnoDspException when the matrix has the wrong shape or data type.
int ReadXPOSMatrix(SdifFileS* file, std::vector<CartesianVector>& out);
int ReadXAEDMatrix(SdifFileS* file, std::vector<CartesianVector>& out, bool normalise);
int ReadXITDMatrix(SdifFileS* file, float& itd);
// values keeps its size, which must equal the matrix's value count.
int ReadXIIRMatrix(SdifFileS* file, std::vector<float>& values);
int ReadXFIRMatrix(SdifFileS* file, std::vector<float>& values);

}  // namespace Vorn
