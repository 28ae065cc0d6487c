// Fuzzes the text parsers: declarations, stream IDs and name-value pairs from
// memory, the text form from a stream (as a types file is read), selections.
#include <cstring>
#include <vector>

#include "SdifFuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInit();
  std::string text(reinterpret_cast<const char *>(data), size);
  std::string cstr(text.c_str());  // up to the first NUL, as texts are held

  if (SdifFileS *h = SdifFOpen("fuzz", ePredefinedTypes)) {
    SdifStringS *s = SdifStringNew();
    SdifStringAppend(s, cstr.c_str());
    SdifFGetAllTypefromSdifString(h, s);
    s->NbCharRead = 0;
    SdifFGetAllStreamIDfromSdifString(h, s);
    SdifStringFree(s);
    SdifNameValuesLNewTable(h->NameValues, SDIF_NVT_STREAM_ID);
    std::vector<char> pairs(cstr.begin(), cstr.end());
    pairs.push_back(0);
    SdifFNameValueLCurrNVTfromString(h, pairs.data());
    SdifFClose(h);
  }

  const std::string &path = FuzzScratchPath(".txt");
  if (FuzzWriteScratch(path, data, size)) {
    if (SdifFileS *h = SdifFOpen("fuzz", ePredefinedTypes)) {
      if (SdifFOpenText(h, path.c_str(), eReadFile)) {
        SdifFScanGeneralHeader(h);
        SdifFScanAllASCIIChunks(h);
        size_t count = 0;
        if (SdiffGetSignature(h->TextStream, &h->CurrSignature, &count) != SDIF_EOF_CODE && SdifFScanFrameHeader(h) &&
            SdifFScanMatrixHeader(h))
          SdifFScanOneRow(h);
      }
      SdifFClose(h);
    }
  }

  if (size < 512) {
    SdifSelectionS selection{};
    SdifInitSelection(&selection, "f", 1);
    SdifParseSelection(&selection, cstr.c_str());
    SdifFreeSelection(&selection);
  }
  return 0;
}
