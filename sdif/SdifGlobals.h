// Records, enumerations and constants shared by every area of the SDIF library.
// The library is plain functions over plain records; see SdifFile.h for the
// umbrella header that consumers include.
#ifndef SDIF_GLOBALS_H
#define SDIF_GLOBALS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

typedef uint32_t SdifSignature;
typedef float SdifFloat4;
typedef double SdifFloat8;
typedef int8_t SdifInt1;
typedef int16_t SdifInt2;
typedef int32_t SdifInt4;
typedef uint8_t SdifUInt1;
typedef uint16_t SdifUInt2;
typedef uint32_t SdifUInt4;
typedef char SdifChar;

#define SDIF_RELEASE "3.0.0"
#define SDIF_FORMAT_VERSION 3

// Signatures as 32-bit values, first character in the most significant byte.
enum SdifSignatureET : uint32_t {
  eSDIF = 0x53444946,
  e1NVT = 0x314E5654,
  e1TYP = 0x31545950,
  e1IDS = 0x31494453,
  eSDFC = 0x53444643,
  eENDC = 0x454E4443,
  eENDF = 0x454E4446,
  e1MTD = 0x314D5444,
  e1FTD = 0x31465444,
  eEmptySignature = 0
};

enum SdifDataTypeET : uint32_t {
  eFloat4 = 0x0004,
  eFloat8 = 0x0008,
  eInt1 = 0x0101,
  eInt2 = 0x0102,
  eInt4 = 0x0104,
  eInt8 = 0x0108,
  eUInt1 = 0x0201,
  eUInt2 = 0x0202,
  eUInt4 = 0x0204,
  eUInt8 = 0x0208,
  eChar = 0x0301
};

enum SdifFileModeET : int32_t {
  eUnknownFileMode = 0,
  eWriteFile = 1,
  eReadFile = 2,
  eReadWriteFile = 3,
  ePredefinedTypes = 4
};

enum SdifBinaryStreamKindET { eBinaryWrite = 1, eBinaryRead = 2, eBinaryReadWrite = 3, eBinaryStdIn = 4, eBinaryStdOut = 5, eBinaryStdErr = 6 };

enum SdifErrorLevelET { eLevelFatal = 0, eLevelError = 1, eLevelWarning = 2, eLevelRemark = 3, eLevelMessage = 4, eNumLevels = 5 };

enum SdifErrorCodeET {
  eTagWarningUnknown = 0,
  eTagNoError = 1,
  eTagDataTypeNotSupported = 2,
  eTagBadlyFormattedString = 3,
  eTagEndOfFile = 4,
  eTagRedefined = 5,
  eTagUndefined = 6,
  eTagSyntaxError = 7,
  eTagNotATypesFile = 8,
  eTagBadTypeUsed = 9,
  eTagBadHeader = 10,
  eTagRecursiveDeclaration = 11,
  eTagInterpretFailed = 12,
  eTagChunkTwice = 13,
  eTagTypeCompletedTwice = 14,
  eTagBadOpenMode = 15,
  eTagBadStandardFile = 16,
  eTagSameReadWriteFile = 17,
  eTagBadFormatVersion = 18,
  eTagMatrixUsedTwice = 19,
  eTagMatrixNotInFrame = 20,
  eTagFreeNull = 21,
  eTagAllocation = 22,
  eTagBadArrayIndex = 23,
  eTagFileNotFound = 24,
  eTagInvalidPredefinedType = 25,
  eTagAssignmentOrder = 26,
  eTagTypeDefinedTwice = 27,
  eTagNotInDataTypeUnion = 28,
  eTagNotFound = 29,
  eTagExistsAlready = 30,
  eTagWordCut = 31,
  eTagTokenTooLong = 32,
  eNumErrorTags = 33
};

// Result code of the scanners and signature readers at the end of input.
#define SDIF_EOF_CODE 4

// ---- lists and hash tables --------------------------------------------------
typedef void (*SdifKillerFT)(void *);

struct SdifListNodeS {
  SdifListNodeS *Next;
  void *Obj;
};

struct SdifListS {
  SdifListNodeS *Head;
  SdifListNodeS *Tail;
  SdifListNodeS *Curr;
  SdifKillerFT Killer;
  uint32_t NbData;
};
typedef SdifListS *SdifListP;

struct SdifListNodeStockS {
  SdifListNodeS *StockList;  // newest block; node 0 of a block links to the previous block
  uint32_t SizeOfOneStock;
  uint32_t NbStock;
  uint32_t NbNodesUsedInCurrStock;
  SdifListNodeS *Trash;
};

enum SdifHashKeyKindET { eHashKeyString = 0, eHashKeyInt4 = 1 };

struct SdifHashEntryS {
  SdifHashEntryS *Next;
  union {
    char *Char;
    uint32_t Int4;
  } Key;
  void *Data;
};

struct SdifHashTableS {
  SdifHashEntryS **HTable;
  uint32_t HashSize;
  SdifHashKeyKindET KeyKind;
  SdifKillerFT Killer;
  uint32_t NbOfData;
  // Lookup index over the chains (SdifHash.cpp); none when it could not be kept.
  void *Index;
};

struct SdifHashTableIteratorS {
  SdifHashTableS *HTable;
  uint32_t BinIndex;
  SdifHashEntryS *Entry;
};

// ---- signature tables and text buffers --------------------------------------
struct SdifSignatureTabS {
  uint32_t NbSignMax;
  uint32_t NbSign;
  SdifSignature *Tab;
};

struct SdifStringS {
  char *str;
  size_t TotalSize;
  size_t SizeW;
  size_t NbCharRead;
};

// ---- types ------------------------------------------------------------------
struct SdifColumnDefS {
  char *Name;
  uint32_t Num;
};

struct SdifMatrixTypeS {
  SdifSignature Signature;
  SdifMatrixTypeS *Pre;
  SdifListS *ColumnList;
  uint32_t ColumnCount;
  int32_t ModifMode;
  void *ColumnIndex;  // own columns by name (SdifMatrixType.cpp); none when it could not be kept
};

struct SdifComponentS {
  SdifSignature MtrxS;
  char *Name;
  uint32_t Num;
};

struct SdifFrameTypeS {
  SdifSignature Signature;
  SdifFrameTypeS *Pre;
  SdifHashTableS *ComponentTable;
  uint32_t ComponentCount;
  uint32_t NbComponent;
  int32_t ModifMode;
  void *ComponentIndex;  // own components by name and number (SdifFrameType.cpp); none when it could not be kept
};

enum { eModifModeClosed = 0, eModifModeOpen = 1 };

// ---- name-value tables and stream IDs ---------------------------------------
struct SdifNameValueS {
  char *Name;
  char *Value;
};

struct SdifNameValueTableS {
  SdifHashTableS *PairTable;
  SdifUInt4 NumTable;
  SdifUInt4 StreamID;
};

struct SdifNameValuesLS {
  SdifListS *TableList;
  SdifNameValueTableS *CurrNVT;
  uint32_t HashSize;
};

struct SdifStreamIDS {
  SdifUInt4 NumID;
  char *Source;
  char *TreeWay;
};

struct SdifStreamIDTableS {
  SdifHashTableS *EntryTable;
  SdifUInt4 StreamID;
};

#define SDIF_NVT_STREAM_ID 0xFFFFFFFDu
#define SDIF_IDS_STREAM_ID 0xFFFFFFFEu
#define SDIF_UNKNOWN_SIZE 0xFFFFFFFFu

// ---- headers, rows, matrix and frame data ------------------------------------
struct SdifMatrixHeaderS {
  SdifSignature Signature;
  SdifUInt4 DataType;
  SdifUInt4 NbRow;
  SdifUInt4 NbCol;
};

struct SdifFrameHeaderS {
  SdifSignature Signature;
  SdifUInt4 Size;
  SdifUInt4 NbMatrix;
  SdifUInt4 NumID;
  SdifFloat8 Time;
};

#define SDIF_GRANULE 1024

struct SdifOneRowS {
  SdifUInt4 DataType;
  SdifUInt4 NbData;
  unsigned char *Data;
  uint32_t NbGranuleAlloc;
};

struct SdifMatrixDataS {
  SdifMatrixHeaderS *Header;
  int SharedHeader;
  uint32_t Size;
  unsigned char *Data;
  uint32_t AllocSize;
};

struct SdifFrameDataS {
  SdifFrameHeaderS *Header;
  SdifMatrixDataS **Matrix_s;
  uint32_t NbSlots;
};

// ---- errors -------------------------------------------------------------------
struct SdifFileS;

struct SdifErrorS {
  int32_t Tag;
  int32_t Level;
  char *UserMess;
};

struct SdifErrorListS {
  SdifListS *ErrorList;
  SdifFileS *File;
};

typedef void (*SdifExceptionFuncT)(int tag, int level, char *message, SdifFileS *file, SdifErrorS *error,
                                   const char *sourceFile, int sourceLine);
typedef void (*SdifExitFuncT)(void);

// ---- selections ---------------------------------------------------------------
union SdifSelectValueS {
  int32_t integer;
  SdifSignature signature;
  char *string;
  double real;
};

struct SdifSelectElementS {
  SdifSelectValueS value;
  SdifSelectValueS range;
  int32_t rangetype;
};

struct SdifSelectElementIntS {
  int32_t value;
  int32_t range;
  int32_t rangetype;
};

struct SdifSelectElementRealS {
  double value;
  double range;
  int32_t rangetype;
};

struct SdifSelectIntMaskS {
  uint32_t num;
  uint32_t max;
  int32_t *mask;
  int32_t openend;
};

struct SdifSelectionS {
  char *filename;
  char *basename;
  SdifListS *stream, *frame, *matrix, *column, *row, *time;
  SdifSelectIntMaskS streammask, rowmask, colmask;
};

enum SdifSelectTokens {
  sst_specsep = 0,
  sst_stream = 1,
  sst_frame = 2,
  sst_matrix = 3,
  sst_column = 4,
  sst_row = 5,
  sst_time = 6,
  sst_list = 7,
  sst_range = 8,
  sst_delta = 9,
  sst_num = 10
};

// Highest index a stream, row or column list may name; keeps mask arrays small.
#define SDIF_SELECT_MAX_INDEX 1048575u

// ---- time positions ------------------------------------------------------------
struct SdifTimePositionS {
  SdifFloat8 Time;
  long Position;
};

struct SdifTimePositionLS {
  SdifListS *TimePosList;
};

// ---- the file handle ------------------------------------------------------------
#define MaxUserData 10

struct SdifFileS {
  const char *Name;
  SdifFileModeET Mode;
  int Seekable;
  SdifUInt4 FormatVersion;
  SdifUInt4 TypesVersion;
  SdifNameValuesLS *NameValues;
  SdifHashTableS *MatrixTypesTable;
  SdifHashTableS *FrameTypesTable;
  SdifStreamIDTableS *StreamIDsTable;
  SdifTimePositionLS *TimePositions;
  SdifSelectionS *Selection;
  FILE *Stream;
  SdifSignature CurrSignature;
  SdifFrameHeaderS *CurrFramH;
  SdifMatrixHeaderS *CurrMtrxH;
  SdifFrameTypeS *CurrFramT;
  SdifMatrixTypeS *CurrMtrxT;
  SdifFloat8 PrevTime;
  SdifSignatureTabS *MatricesSeen;
  SdifOneRowS *CurrOneRow;
  SdifMatrixDataS *CurrMtrxData;
  uint32_t FileSize;
  int32_t ChunkSize;
  uint32_t FramePosition;
  uint32_t ChunkStart;
  uint32_t Pos;
  uint16_t TypesState;
  uint16_t StreamIDsState;
  char *TextFileName;
  FILE *TextStream;
  uint32_t ErrorCount[eNumLevels];
  SdifErrorListS *Errors;
  int NbUserData;
  void *UserData[MaxUserData];
  // Length of a named binary file at open (-1 for streams): every size read
  // from a header is checked against what is left before allocating for it.
  int64_t FileLength;
};

#endif
