#pragma once
// What the matrix and frame type tables share: their named entries (column
// definitions, components), the check of a predefined type against the new
// one, and the refusal to extend a closed type. Internal to the library.
#include <cstdlib>
#include <cstring>

#include "SdifErrMess.h"
#include "SdifGlobals.h"
#include "SdifHard_OS.h"

namespace sdifdetail {

// A new entry owning a copy of name (the other fields are the caller's to set);
// null, reported as `what`, when out of memory.
template <class Entry>
Entry *createNamedEntry(const char *name, const char *what) {
  Entry *e = static_cast<Entry *>(std::malloc(sizeof(Entry)));
  if (!e) {
    _SdifError(eTagAllocation, what);
    return nullptr;
  }
  e->Name = SdifCreateStrNCpy(name, std::strlen(name) + 1);
  if (!e->Name) {
    std::free(e);
    return nullptr;
  }
  return e;
}

template <class Entry>
void killNamedEntry(void *p, const char *what) {
  Entry *e = static_cast<Entry *>(p);
  if (!e) {
    _SdifError(eTagFreeNull, what);
    return;
  }
  std::free(e->Name);
  std::free(e);
}

// True when the predefined type has the new type's signature; a mismatch is reported.
inline bool predefinedMatches(SdifSignature predefined, SdifSignature signature) {
  if (predefined == signature) return true;
  char a[5], b[5];
  std::memcpy(a, SdifSignatureToString(predefined), 5);
  std::memcpy(b, SdifSignatureToString(signature), 5);
  _SdifFErrorF(nullptr, eTagInvalidPredefinedType, "'%s'(Pre) != '%s'", a, b);
  return false;
}

// True while a type may still take definitions; a closed one is reported.
inline bool openForDefinitions(int32_t mode, SdifSignature signature) {
  if (mode == eModifModeClosed) {
    _SdifError(eTagTypeDefinedTwice, SdifSignatureToString(signature));
    return false;
  }
  return mode == eModifModeOpen;
}

}  // namespace sdifdetail
