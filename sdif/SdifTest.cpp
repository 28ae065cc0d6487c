/*
 * Validates what the readers have just parsed, reporting each problem through the file's error
 * functions and answering with a pointer or a 1/0 result. Type lookups try the file's own table,
 * then the global predefined types, and copy a predefined type into the file so that later lookups
 * find it there. The matrix header test chains the type, frame and data type checks, and works on
 * the current header and types stored in the file. Some checks therefore change the file as well
 * as inspect it.
 */
#include "SdifTest.h"

#include <cstring>

#include "SdifErrMess.h"
#include "SdifFile.h"
#include "SdifFrameType.h"
#include "SdifHard_OS.h"
#include "SdifMatrixType.h"
#include "SdifSignatureTab.h"

SdifMatrixTypeS *SdifTestMatrixType(SdifFileS *file, SdifSignature signature) {
  // Zero is rejected before any lookup, so it gets its own message instead of an undefined type
  // report.
  if (signature == 0) {
    _SdifFError(file, eTagUndefined, "Empty Signature for Matrix Type");
    return nullptr;
  }
  SdifMatrixTypeS *t = SdifGetMatrixType(file->MatrixTypesTable, signature);
  if (t) return t;
  // When the file is itself the predefined one, its table has just been searched, so the second
  // lookup is skipped.
  SdifMatrixTypeS *pre = (gSdifPredefinedTypes && gSdifPredefinedTypes != file)
                             ? SdifGetMatrixType(gSdifPredefinedTypes->MatrixTypesTable, signature)
                             : nullptr;
  if (pre) {
    // The file gets its own copy, so the type registered in its table is a separate object from
    // the predefined one.
    t = SdifCreateMatrixType(signature, pre);
    if (t) SdifPutMatrixType(file->MatrixTypesTable, t);
    return t;
  }
  _SdifFErrorF(file, eTagUndefined, "Matrix Type : '%s' (0x%08x)", SdifSignatureToString(signature), signature);
  return nullptr;
}

SdifFrameTypeS *SdifTestFrameType(SdifFileS *file, SdifSignature signature) {
  SdifFrameTypeS *t = SdifGetFrameType(file->FrameTypesTable, signature);
  if (t) return t;
  SdifFrameTypeS *pre = (gSdifPredefinedTypes && gSdifPredefinedTypes != file)
                            ? SdifGetFrameType(gSdifPredefinedTypes->FrameTypesTable, signature)
                            : nullptr;
  if (pre) {
    t = SdifCreateFrameType(signature, pre);
    // Registering the copy makes the next call for this signature return at the first lookup.
    if (t) SdifPutFrameType(file->FrameTypesTable, t);
    return t;
  }
  _SdifFErrorF(file, eTagUndefined, "Frame Type '%s' (0x%08x)", SdifSignatureToString(signature), signature);
  return nullptr;
}

int SdifFTestDataType(SdifFileS *file) {
  if (SdifDataTypeKnown(file->CurrMtrxH->DataType)) return 1;
  _SdifFErrorF(file, eTagDataTypeNotSupported, " 0x%04x, then Float4 used", file->CurrMtrxH->DataType);
  // The header is altered so that reading can go on as Float4, yet the result is 0. A caller that
  // sees 0 may thus be holding a changed DataType.
  file->CurrMtrxH->DataType = eFloat4;
  return 0;
}

int SdifFTestNbColumns(SdifFileS *) { return 1; }

int SdifFTestNotEmptyMatrix(SdifFileS *file) {
  return file->CurrMtrxH->NbRow != 0 || file->CurrMtrxH->NbCol != 0;
}

int SdifFTestMatrixWithFrameHeader(SdifFileS *file) {
  SdifSignature sig = file->CurrMtrxH->Signature;
  if (!SdifFrameTypeGetComponent_MtrxS(file->CurrFramT, sig)) {
    _SdifFError(file, eTagMatrixNotInFrame, SdifSignatureToString(sig));
    return 1;
  }
  // Without a MatricesSeen table the repeat check is skipped. This only looks the signature up;
  // recording it is left to the caller.
  if (file->MatricesSeen && SdifIsInSignatureTab(file->MatricesSeen, sig)) {
    _SdifFError(file, eTagMatrixUsedTwice, SdifSignatureToString(sig));
    return 0;
  }
  return 1;
}

int SdifFTestMatrixHeader(SdifFileS *file) {
  // CurrMtrxT is overwritten even when the lookup fails, so it is null after that failure and not
  // left at the previous matrix's type.
  file->CurrMtrxT = SdifTestMatrixType(file, file->CurrMtrxH->Signature);
  if (!file->CurrMtrxT) return 0;
  // A matrix with no current frame type skips the frame check, which needs CurrFramT to look up
  // components.
  if (file->CurrFramT && !SdifFTestMatrixWithFrameHeader(file)) return 0;
  return SdifFTestDataType(file);
}

SdifColumnDefS *SdifTestColumnDef(SdifFileS *file, SdifMatrixTypeS *type, const char *name) {
  SdifColumnDefS *d = SdifMatrixTypeGetColumnDef(type, name);
  if (!d) _SdifFErrorF(file, eTagUndefined, "In Matrix Type '%s', Column : %s", SdifSignatureToString(type->Signature), name);
  return d;
}

SdifComponentS *SdifTestComponent(SdifFileS *file, SdifFrameTypeS *type, const char *name) {
  SdifComponentS *c = SdifFrameTypeGetComponent(type, name);
  if (!c) _SdifFErrorF(file, eTagUndefined, "In Frame Type '%s', Component : %s", SdifSignatureToString(type->Signature), name);
  return c;
}

// Lists the characters itself because std::isspace depends on the locale and is undefined for
// negative values other than EOF, which a signed character read can produce.
static bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int SdifTestSignature(SdifFileS *file, int endChar, SdifSignature signature, const char *context) {
  if (signature == 0) {
    _SdifFError(file, eTagBadlyFormattedString,
                "Empty Signature (probably there are two consecutive reserved characters ,;{}: )");
    return 0;
  }
  // The range guard matters because strchr converts its argument to char and also matches the
  // terminator. Without it 0 would count as reserved, and 300 (0x12C) would be taken for a comma
  // (0x2C).
  if ((endChar > 0 && endChar < 256 && std::strchr(",;{}:", endChar)) || isSpace(endChar)) {
    _SdifFErrorF(file, eTagBadlyFormattedString, "%s Invalid character in signature : '%s'. Last char read : '%c' (hex: %x)",
                 context, SdifSignatureToString(signature), endChar, endChar);
    return 0;
  }
  return 1;
}

int SdifTestCharEnd(SdifFileS *file, int charRead, int expected, const char *textRead, int textPresent,
                    const char *context) {
  // The right character alone is not enough: text found before it, flagged by textPresent, also
  // fails the test.
  if (charRead == expected && !textPresent) return 1;
  _SdifFErrorF(file, eTagSyntaxError, "In %s, Attempt to read '%c' (%d): actually read '%s%c' (%d) ", context, expected,
               expected, textRead ? textRead : "", charRead > 0 && charRead < 256 ? charRead : ' ', charRead);
  return 0;
}

int SdifTestMatrixTypeModifMode(SdifFileS *file, SdifMatrixTypeS *type) {
  // Call this before changing a type: any mode other than open is reported as a second completion.
  if (type->ModifMode == eModifModeOpen) return 1;
  _SdifFErrorF(file, eTagTypeCompletedTwice, "Matrix Type '%s' ", SdifSignatureToString(type->Signature));
  return 0;
}

int SdifTestFrameTypeModifMode(SdifFileS *file, SdifFrameTypeS *type) {
  if (type->ModifMode == eModifModeOpen) return 1;
  _SdifFErrorF(file, eTagTypeCompletedTwice, "Frame Type '%s' ", SdifSignatureToString(type->Signature));
  return 0;
}
