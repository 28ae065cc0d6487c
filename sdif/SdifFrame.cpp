/*
 * Builds frame headers and frame records, fills a record's matrix slots and reads them back. A
 * record takes its slot count from the frame type found in the caller's type table, so that type
 * must be registered before the record is created. Matrices go in strictly by number, and storing
 * by component name ends in the same numbered store. NbMatrix counts the filled slots and also
 * bounds what can be read.
 */
#include "SdifFrame.h"

#include <cstdlib>
#include <cstring>

#include "SdifErrMess.h"
#include "SdifFrameType.h"
#include "SdifHard_OS.h"
#include "SdifMatrix.h"

SdifFrameHeaderS *SdifCreateFrameHeader(SdifSignature signature, SdifUInt4 size, SdifUInt4 nbMatrix, SdifUInt4 numID,
                                        SdifFloat8 time) {
  SdifFrameHeaderS *h = static_cast<SdifFrameHeaderS *>(std::malloc(sizeof(SdifFrameHeaderS)));
  if (!h) {
    _SdifError(eTagAllocation, "FrameHeader allocation");
    return nullptr;
  }
  *h = {signature, size, nbMatrix, numID, time};
  return h;
}

// Starts from the same 16 that SdifSizeOfFrameHeader returns, with no matrices counted yet.
SdifFrameHeaderS *SdifCreateFrameHeaderEmpty(SdifSignature signature) {
  return SdifCreateFrameHeader(signature, 16, 0, 0, 0.0);
}

void SdifKillFrameHeader(SdifFrameHeaderS *h) {
  if (!h) {
    _SdifError(eTagFreeNull, "FrameHeader free");
    return;
  }
  std::free(h);
}

uint32_t SdifSizeOfFrameHeader() { return 16; }

SdifFrameDataS *SdifCreateFrameData(SdifHashTableS *frameTypes, SdifSignature signature, SdifUInt4 numID,
                                    SdifFloat8 time) {
  SdifFrameTypeS *t = SdifGetFrameType(frameTypes, signature);
  if (!t) {
    _SdifFErrorF(nullptr, eTagNotFound, "Frame Type '%s'", SdifSignatureToString(signature));
    return nullptr;
  }
  SdifFrameDataS *f = static_cast<SdifFrameDataS *>(std::calloc(1, sizeof(SdifFrameDataS)));
  if (!f) {
    _SdifError(eTagAllocation, "FrameData allocation");
    return nullptr;
  }
  f->Header = SdifCreateFrameHeader(signature, 16, 0, numID, time);
  f->NbSlots = t->NbComponent;
  // At least one element is requested because calloc may return null for zero elements, which the
  // check below would take for a failed allocation.
  f->Matrix_s = static_cast<SdifMatrixDataS **>(std::calloc(f->NbSlots ? f->NbSlots : 1, sizeof(SdifMatrixDataS *)));
  if (!f->Header || !f->Matrix_s) {
    _SdifError(eTagAllocation, "FrameData allocation");
    // Either pointer may be null here; free accepts that, so one path covers both failures.
    std::free(f->Header);
    std::free(f->Matrix_s);
    std::free(f);
    return nullptr;
  }
  return f;
}

void SdifKillFrameData(SdifHashTableS *, SdifFrameDataS *f) {
  if (!f) return;
  if (!f->Matrix_s) {
    _SdifError(eTagFreeNull, "FrameData->Matrix_s free");
  } else {
    // Runs over all slots, not just the NbMatrix filled ones; unfilled slots still hold the null
    // that calloc gave them.
    for (uint32_t i = 0; i < f->NbSlots; ++i) SdifKillMatrixData(f->Matrix_s[i]);
    std::free(f->Matrix_s);
  }
  SdifKillFrameHeader(f->Header);
  std::free(f);
}

SdifFrameDataS *SdifFrameDataPutNthMatrixData(SdifFrameDataS *f, uint32_t nth, SdifMatrixDataS *data) {
  // Slots fill without gaps or replacement. With three slots and NbMatrix at 1, nth 2 is accepted,
  // while 1, 3 and 0 are refused and the frame stays unchanged.
  if (nth != f->Header->NbMatrix + 1 || nth > f->NbSlots) {
    _SdifFErrorF(nullptr, eTagAssignmentOrder, "in FrameData '%s' ID:%u T:%g with Last:%d YourNth:%d",
                 SdifSignatureToString(f->Header->Signature), f->Header->NumID, f->Header->Time,
                 int(f->Header->NbMatrix), int(nth));
    return nullptr;
  }
  f->Matrix_s[nth - 1] = data;
  f->Header->NbMatrix = nth;
  // The header size grows with each matrix: a first matrix of Size 32 takes it from 16 to 48.
  f->Header->Size += data->Size;
  return f;
}

SdifFrameDataS *SdifFrameDataPutComponentMatrixData(SdifHashTableS *frameTypes, SdifFrameDataS *f,
                                                    const char *componentName, SdifMatrixDataS *data) {
  SdifFrameTypeS *t = SdifGetFrameType(frameTypes, f->Header->Signature);
  SdifComponentS *c = t ? SdifFrameTypeGetComponent(t, componentName) : nullptr;
  if (!c) {
    _SdifFErrorF(nullptr, eTagNotFound, "'%s' not a component of '%s' Frame Type", componentName,
                 SdifSignatureToString(f->Header->Signature));
    return nullptr;
  }
  // The matrix must carry the signature the component was declared with; a right name alone is not
  // enough.
  if (c->MtrxS != data->Header->Signature) {
    _SdifFErrorF(nullptr, eTagAssignmentOrder, "F:%s ID:%u T:%g\n   '%s' is not matrix type of %s\n   '%s' waiting",
                 SdifSignatureToString(f->Header->Signature), f->Header->NumID, f->Header->Time,
                 SdifSignatureToString(data->Header->Signature), c->Name, SdifSignatureToString(c->MtrxS));
    return nullptr;
  }
  // The component's number serves as the slot number, so components must be stored in their
  // declared order and none can be skipped.
  return SdifFrameDataPutNthMatrixData(f, c->Num, data);
}

SdifMatrixDataS *SdifFrameDataGetNthMatrixData(SdifFrameDataS *f, uint32_t n) {
  // The lower bound matters because n is unsigned: n - 1 would wrap for zero.
  return (n >= 1 && n <= f->Header->NbMatrix) ? f->Matrix_s[n - 1] : nullptr;
}

SdifMatrixDataS *SdifFrameDataGetComponentMatrixData(SdifHashTableS *frameTypes, SdifFrameDataS *f,
                                                     const char *componentName) {
  SdifFrameTypeS *t = SdifGetFrameType(frameTypes, f->Header->Signature);
  if (!t) {
    _SdifFErrorF(nullptr, eTagNotFound, "'%s' Frame Type", SdifSignatureToString(f->Header->Signature));
    return nullptr;
  }
  SdifComponentS *c = SdifFrameTypeGetComponent(t, componentName);
  if (!c) {
    _SdifFErrorF(nullptr, eTagNotFound, "'%s' is not a component of '%s' Frame Type", componentName,
                 SdifSignatureToString(f->Header->Signature));
    return nullptr;
  }
  // A component that exists but has not been stored yet gives null without an error report.
  return SdifFrameDataGetNthMatrixData(f, c->Num);
}
