#include "SdifConvToText.h"

#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "SdifFile.h"

size_t SdifFConvToTextMatrixHeader(SdifFileS *file) {
  size_t n = SdifFReadMatrixHeader(file);
  if (n == 0) return 0;
  SdifFPrintMatrixHeader(file);
  return n;
}

size_t SdifFConvToTextMatrixData(SdifFileS *file) {
  SdifMatrixHeaderS *h = file->CurrMtrxH;
  if (h->NbRow == 0 || h->NbCol == 0 || SdifFFatalSeen(file)) return 0;
  size_t total = 0;
  for (uint32_t r = 0; r < h->NbRow; ++r) {
    size_t n = SdifFReadOneRow(file);
    if (n == 0 || SdifFFatalSeen(file)) break;
    total += n;
    SdifFPrintOneRow(file);
  }
  return total;
}

size_t SdifFConvToTextMatrix(SdifFileS *file) {
  size_t header = SdifFConvToTextMatrixHeader(file);
  if (header == 0 || SdifFFatalSeen(file)) return header;
  size_t data = SdifFConvToTextMatrixData(file);
  if (SdifFFatalSeen(file)) return header + data;
  return header + data + SdifFReadPadding(file, SdifFPaddingCalculate(file->Stream, header + data));
}

size_t SdifFConvToTextFrameHeader(SdifFileS *file) {
  size_t n = SdifFReadFrameHeader(file);
  if (file->TextStream) fputc('\n', file->TextStream);
  SdifFPrintFrameHeader(file);
  return n;
}

size_t SdifFConvToTextFrameData(SdifFileS *file) {
  size_t total = 0;
  for (uint32_t m = 0; m < file->CurrFramH->NbMatrix; ++m) {
    if (SdifFFatalSeen(file)) break;
    size_t n = SdifFConvToTextMatrix(file);
    if (n == 0) {
      // The data ended before the frame's last matrix: a truncated file.
      _SdifFErrorF(file, eTagEndOfFile, "frame '%s' ends after %u of its %u matrices",
                   SdifSignatureToString(file->CurrFramH->Signature), m, file->CurrFramH->NbMatrix);
      break;
    }
    total += n;
  }
  return total;
}

size_t SdifFConvToTextFrame(SdifFileS *file) {
  size_t n = SdifFConvToTextFrameHeader(file);
  if (SdifFFatalSeen(file)) return n;
  return n + SdifFConvToTextFrameData(file);
}

// Four zero bytes where a signature belongs read as the signature 0, which is
// also what the end of the data leaves: only the stream tells them apart.
// Data left after them is reported, not dropped as if the file ended there;
// the reading stops, so a stream of zeros ends at once.
static void reportZeroSignature(SdifFileS *file) {
  if (file->CurrSignature == 0 && file->Stream && !feof(file->Stream) && !ferror(file->Stream) &&
      !SdifFFatalSeen(file))
    _SdifFErrorF(file, eTagUndefined, "Frame Type '' (0x00000000)");
}

size_t SdifFConvToTextAllFrame(SdifFileS *file) {
  size_t total = 0;
  while (file->CurrSignature != 0 && !SdifFFatalSeen(file)) {
    total += SdifFConvToTextFrame(file);
    if (SdifFFatalSeen(file)) break;
    SdifFCleanCurrSignature(file);
    size_t n = 0;
    // Only where no byte is left do the frames end: a file cut inside the next
    // signature would otherwise pass for complete.
    int next = file->Stream ? fgetc(file->Stream) : EOF;
    if (next == EOF) return total;
    ungetc(next, file->Stream);
    if (SdifFGetSignature(file, &n) == SDIF_EOF_CODE) {
      _SdifFErrorF(file, eTagEndOfFile, "the data ends inside the signature of the frame after '%s' T:%g",
                   SdifSignatureToString(file->CurrFramH->Signature), file->CurrFramH->Time);
      return total;
    }
    total += n;
  }
  reportZeroSignature(file);
  return total;
}

size_t SdifFConvToText(SdifFileS *file) {
  size_t bytes = SdifFReadGeneralHeader(file);
  SdifFPrintGeneralHeader(file);
  if (!SdifFFatalSeen(file)) bytes += SdifFReadAllASCIIChunks(file);
  SdifFPrintAllASCIIChunks(file);
  if (file->CurrSignature != 0 && !SdifFFatalSeen(file)) {
    if (file->TextStream) fprintf(file->TextStream, "\n%s\n", SdifSignatureToString(eSDFC));
    bytes += SdifFConvToTextAllFrame(file);
    if (file->TextStream) fprintf(file->TextStream, "\n%s\n", SdifSignatureToString(eENDC));
  } else if (SdifFLastErrorTag(file) != eTagBadHeader) {
    reportZeroSignature(file);
  }
  if (file->TextStream) fprintf(file->TextStream, "%s\n", SdifSignatureToString(eENDF));
  return bytes;
}

// True when the output name is another path to the file being read (./name, a
// link): opening it for writing would empty the input before it is read.
// Devices and pipes are not emptied by that.
static bool namesTheInput(SdifFileS *file, const char *outputName) {
  if (!file->Stream) return false;
  if (SdifStdStreamNamesEnabled() &&
      (outputName[0] == 0 || std::strcmp(outputName, "-") == 0 || std::strcmp(outputName, "stdout") == 0 ||
       std::strcmp(outputName, "stderr") == 0 || std::strcmp(outputName, "stdin") == 0))
    return false;
  struct stat in {}, out {};
  if (fstat(fileno(file->Stream), &in) != 0 || stat(outputName, &out) != 0) return false;
  return S_ISREG(in.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

size_t SdifToText(SdifFileS *file, const char *outputName) {
  if (!outputName) outputName = "";
  if (file->Mode != eReadFile) _SdifFError(file, eTagBadOpenMode, "it must be eReadFile");
  if (file->TextStream) {
    if (!SdifIsStdStream(file->TextStream)) std::fclose(file->TextStream);
    file->TextStream = nullptr;
    std::free(file->TextFileName);
    file->TextFileName = nullptr;
    fprintf(SdifStdErr ? SdifStdErr : stderr, "*Sdif* %s\n", "TextStream Re-initialisation\n");
  }
  // "-" (or the empty name) reads standard input and writes standard output:
  // the same characters there do not name one file.
  const bool toStdStream = SdifStdStreamNamesEnabled() &&
                           (outputName[0] == 0 || std::strcmp(outputName, "-") == 0 ||
                            std::strcmp(outputName, "stdout") == 0 || std::strcmp(outputName, "stderr") == 0);
  if (!toStdStream &&
      ((file->Name && std::strcmp(outputName, file->Name) == 0) || namesTheInput(file, outputName))) {
    _SdifFErrorF(file, eTagSameReadWriteFile, "Write=%s, Read=%s.", outputName, file->Name ? file->Name : "");
    return 0;
  }
  if (!SdifFOpenText(file, outputName, eWriteFile)) return 0;
  size_t bytes = SdifFConvToText(file);
  fflush(file->TextStream);
  return bytes;
}
