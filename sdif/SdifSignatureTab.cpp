/*
 * Keeps signatures in a heap array with a used count, NbSign, and a capacity, NbSignMax. Adding
 * goes through the bounded put, after growing the array when it is full, and lookups scan linearly
 * over the used part only. Slots from NbSign up to NbSignMax may hold anything, so code must go by
 * the count and not by the slot contents. Reinitialising sets the count back to zero and keeps the
 * memory for the next round.
 */
#include "SdifSignatureTab.h"

#include <cstdlib>
#include <cstring>

#include "SdifErrMess.h"

SdifSignatureTabS *SdifCreateSignatureTab(uint32_t capacity) {
  SdifSignatureTabS *t = static_cast<SdifSignatureTabS *>(std::malloc(sizeof(SdifSignatureTabS)));
  if (!t) {
    _SdifError(eTagAllocation, "NewSignTab");
    return nullptr;
  }
  // At least one slot is requested because calloc of zero bytes may return null, which would look
  // like a failure. NbSignMax still records 0, so the first add grows the table to 16.
  t->Tab = static_cast<SdifSignature *>(std::calloc(capacity ? capacity : 1, sizeof(SdifSignature)));
  if (!t->Tab) {
    std::free(t);
    _SdifError(eTagAllocation, "NewSignTab->Tab");
    return nullptr;
  }
  t->NbSignMax = capacity;
  t->NbSign = 0;
  return t;
}

void SdifKillSignatureTab(SdifSignatureTabS *t) {
  if (!t) {
    _SdifError(eTagFreeNull, "NewSignTab");
    return;
  }
  std::free(t->Tab);
  std::free(t);
}

SdifSignatureTabS *SdifReAllocSignatureTab(SdifSignatureTabS *t, uint32_t capacity) {
  if (capacity > t->NbSignMax) {
    void *grown = std::realloc(t->Tab, size_t(capacity) * sizeof(SdifSignature));
    // On failure realloc leaves the old block alone, so Tab and NbSignMax still agree and the
    // table stays usable.
    if (!grown) {
      _SdifError(eTagAllocation, "SignTab->Tab RE-allocation");
      return nullptr;
    }
    t->Tab = static_cast<SdifSignature *>(grown);
    t->NbSignMax = capacity;
  }
  return t;
}

SdifSignatureTabS *SdifReInitSignatureTab(SdifSignatureTabS *t, uint32_t capacity) {
  if (!SdifReAllocSignatureTab(t, capacity)) return t;
  std::memset(t->Tab, 0, size_t(capacity < t->NbSignMax ? capacity : t->NbSignMax) * sizeof(SdifSignature));
  t->NbSign = 0;
  return t;
}

SdifSignatureTabS *SdifPutInSignatureTab(SdifSignatureTabS *t, SdifSignature signature) {
  if (t->NbSign < t->NbSignMax) t->Tab[t->NbSign++] = signature;  // never writes past the slots
  return t;
}

SdifSignatureTabS *SdifAddToSignatureTab(SdifSignatureTabS *t, SdifSignature signature) {
  // Growth goes in steps of 16, so a full table of 16 becomes 32. If growth fails the signature is
  // not stored and t is still returned; compare NbSign before and after to notice.
  if (t->NbSign >= t->NbSignMax && !SdifReAllocSignatureTab(t, t->NbSignMax + 16)) return t;
  return SdifPutInSignatureTab(t, signature);
}

SdifSignature SdifIsInSignatureTab(const SdifSignatureTabS *t, SdifSignature signature) {
  // The result doubles as a truth value, so a stored signature of 0 reads as absent;
  // SdifFindInSignatureTab can tell the two apart.
  return SdifFindInSignatureTab(t, signature) >= 0 ? signature : 0;
}

int SdifFindInSignatureTab(const SdifSignatureTabS *t, SdifSignature signature) {
  for (uint32_t i = 0; i < t->NbSign; ++i)
    if (t->Tab[i] == signature) return int(i);
  return -1;
}

SdifSignature SdifGetFromSignatureTab(const SdifSignatureTabS *t, int index) {
  return (index >= 0 && uint32_t(index) < t->NbSign) ? t->Tab[index] : 0;
}
