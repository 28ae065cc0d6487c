/*
 * Implements hash tables as arrays of singly linked chains, with an optional index beside them
 * that finds a key without walking its chain. A put first looks for the key, then links a new
 * entry into the chain and records it in the index. Searches ask the index when it can answer and
 * otherwise walk the chain, while iterators read the chains alone. The chains are therefore the
 * authority: if the index cannot be allocated or updated, it is dropped and the table goes on
 * without it.
 */
#include "SdifHash.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "SdifErrMess.h"

namespace {
// Where the entries of one key stand in their chain: the first (what a search
// returns), the last (an integer chain's next key goes after it) and how many
// hold an element (a put of the key is ignored while one does). The chains
// stay as they are, so the order the tables are iterated in (and written in)
// does not change; the index only spares walking them, which made a chunk of
// many thousand stream IDs or names take minutes.
struct Slot {
  // In a text chain this is the newest entry, as puts go in front; in an integer chain it is the
  // oldest, as equal keys are added behind.
  SdifHashEntryS *first = nullptr;
  SdifHashEntryS *last = nullptr;
  uint32_t withData = 0;
};
struct Index {
  // Ordered by bucket and then key, so that the neighbour below a new key can be found; text needs
  // exact lookups only.
  std::map<std::pair<uint32_t, uint32_t>, Slot> ints;  // (bucket, key)
  std::unordered_map<std::string, Slot> texts;          // bucket bytes, then the key's text
};

Index *indexOf(SdifHashTableS *t) { return static_cast<Index *>(t->Index); }

// Leaves the chains untouched, so the table stays usable; later calls see a null Index and walk.
void dropIndex(SdifHashTableS *t) {
  delete indexOf(t);
  t->Index = nullptr;
}

// The bucket is part of the key because SdifHashChar also counts bytes after a terminator: the
// same text put with two different lengths can land in two buckets, and each chain needs its own
// slot.
std::string textSlotKey(uint32_t bucket, const char *text, size_t length) {
  std::string k(reinterpret_cast<const char *>(&bucket), sizeof bucket);
  k.append(text, length);
  return k;
}

// A key that ends within its length compares as its text; one that does not
// compares as a prefix of the stored keys, which only the chain walk answers.
bool endsWithin(const char *key, uint32_t length) { return std::memchr(key, 0, length) != nullptr; }
}  // namespace

SdifHashTableS *SdifCreateHashTable(uint32_t buckets, SdifHashKeyKindET kind, SdifKillerFT killer) {
  // The bucket count is a divisor in both hash computations, so it must not be zero.
  if (buckets == 0) buckets = 1;
  SdifHashTableS *t = static_cast<SdifHashTableS *>(std::calloc(1, sizeof(SdifHashTableS)));
  if (!t) {
    _SdifError(eTagAllocation, "HashTable allocation");
    return nullptr;
  }
  t->HTable = static_cast<SdifHashEntryS **>(std::calloc(buckets, sizeof(SdifHashEntryS *)));
  if (!t->HTable) {
    std::free(t);
    _SdifError(eTagAllocation, "HashTable allocation");
    return nullptr;
  }
  t->HashSize = buckets;
  t->KeyKind = kind;
  t->Killer = killer;
  t->Index = new (std::nothrow) Index;  // without it the chains are walked
  return t;
}

// Frees the entries and the table's own key copies, and passes non-null elements to the killer if
// there is one. The bucket array and settings remain, so the table can be filled again.
void SdifMakeEmptyHashTable(SdifHashTableS *t) {
  for (uint32_t b = 0; b < t->HashSize; ++b) {
    SdifHashEntryS *e = t->HTable[b];
    while (e) {
      SdifHashEntryS *next = e->Next;
      if (t->KeyKind == eHashKeyString) std::free(e->Key.Char);
      if (t->Killer && e->Data) t->Killer(e->Data);
      std::free(e);
      e = next;
    }
    t->HTable[b] = nullptr;
  }
  t->NbOfData = 0;
  // The slots point at entries just freed, so they must go as well.
  if (Index *index = indexOf(t)) {
    index->ints.clear();
    index->texts.clear();
  }
}

void SdifKillHashTable(SdifHashTableS *t) {
  if (!t) {
    _SdifError(eTagFreeNull, "HashTable free");
    return;
  }
  SdifMakeEmptyHashTable(t);
  dropIndex(t);
  std::free(t->HTable);
  std::free(t);
}

// Treats the key as a base-256 number modulo the bucket count. "ab" with length 2 and 31 buckets:
// 97 % 31 = 4, then (4 * 256 + 98) % 31 = 6. Bytes enter as signed values, so those from 0x80 up
// wrap around. Puts and searches must pass the same length to reach the same bucket.
uint32_t SdifHashChar(const char *key, uint32_t length, uint32_t buckets) {
  uint32_t h = 0;
  for (uint32_t i = 0; i < length; ++i) h = (h * 256u + uint32_t(int32_t(int8_t(key[i])))) % buckets;
  return h;
}

static bool textKeyEqual(const char *a, const char *b, uint32_t length) { return std::strncmp(a, b, length) == 0; }

// A key that already holds an element is left as it is: the table is returned, and the new element
// is neither stored nor killed.
SdifHashTableS *SdifHashTablePutChar(SdifHashTableS *t, const char *key, uint32_t keyLength, void *element) {
  uint32_t b = SdifHashChar(key, keyLength, t->HashSize);
  Index *index = indexOf(t);
  if (index && endsWithin(key, keyLength)) {
    auto found = index->texts.find(textSlotKey(b, key, std::strlen(key)));
    if (found != index->texts.end() && found->second.withData > 0) return t;
  } else {
    for (SdifHashEntryS *e = t->HTable[b]; e; e = e->Next)
      if (textKeyEqual(e->Key.Char, key, keyLength) && e->Data) return t;
  }
  SdifHashEntryS *e = static_cast<SdifHashEntryS *>(std::malloc(sizeof(SdifHashEntryS)));
  if (!e) return t;
  // The extra zeroed byte terminates the copy even when the key has no terminator within its
  // length.
  e->Key.Char = static_cast<char *>(std::calloc(size_t(keyLength) + 1, 1));
  if (!e->Key.Char) {
    std::free(e);
    return nullptr;
  }
  std::memcpy(e->Key.Char, key, keyLength);
  e->Data = element;
  e->Next = t->HTable[b];
  t->HTable[b] = e;
  t->NbOfData++;
  if (index) {
    try {
      Slot &slot = index->texts[textSlotKey(b, e->Key.Char, std::strlen(e->Key.Char))];
      slot.first = e;  // new entries go in front
      if (!slot.last) slot.last = e;
      // Null elements are not counted, so a key put with null can be put again.
      if (element) slot.withData++;
    } catch (...) {
      // The entry is already in the chain but perhaps not in the index. Keeping the index would
      // hide that entry from searches, so it is discarded.
      dropIndex(t);
    }
  }
  return t;
}

// Keeps each chain in ascending key order. With 10 buckets and keys 5 and 25 present, putting 15
// finds {5, 25} as the upper bound, steps back to {5, 5}, and links the new entry between them.
SdifHashTableS *SdifHashTablePutInt4(SdifHashTableS *t, uint32_t key, void *element) {
  uint32_t b = key % t->HashSize;
  SdifHashEntryS *prev = nullptr;
  Index *index = indexOf(t);
  if (index) {
    auto &ints = index->ints;
    auto found = ints.find({b, key});
    if (found != ints.end() && found->second.withData > 0) return t;
    // The chain is in ascending key order: the new entry follows the last one
    // of the greatest key not above it in the same bucket.
    auto after = ints.upper_bound({b, key});
    // The neighbour below may belong to a lower bucket; then prev stays null and the entry becomes
    // the head of its chain.
    if (after != ints.begin() && std::prev(after)->first.first == b) prev = std::prev(after)->second.last;
  } else {
    for (SdifHashEntryS *e = t->HTable[b]; e; e = e->Next)
      if (e->Key.Int4 == key && e->Data) return t;
    for (SdifHashEntryS *e = t->HTable[b]; e && e->Key.Int4 <= key; e = e->Next) prev = e;
  }
  SdifHashEntryS *n = static_cast<SdifHashEntryS *>(std::malloc(sizeof(SdifHashEntryS)));
  if (!n) return t;
  n->Key.Int4 = key;
  n->Data = element;
  if (prev) {
    n->Next = prev->Next;
    prev->Next = n;
  } else {
    n->Next = t->HTable[b];
    t->HTable[b] = n;
  }
  t->NbOfData++;
  if (index) {
    try {
      Slot &slot = index->ints[{b, key}];
      if (!slot.first) slot.first = n;
      slot.last = n;
      if (element) slot.withData++;
    } catch (...) {
      dropIndex(t);
    }
  }
  return t;
}

// For integer tables the key must point to a uint32_t, and the length is ignored.
SdifHashTableS *SdifHashTablePut(SdifHashTableS *t, const void *key, uint32_t keyLength, void *element) {
  switch (t->KeyKind) {
    case eHashKeyString: return SdifHashTablePutChar(t, static_cast<const char *>(key), keyLength, element);
    case eHashKeyInt4: return SdifHashTablePutInt4(t, *static_cast<const uint32_t *>(key), element);
    default: return nullptr;
  }
}

// Null means either that the key is absent or that its entry holds a null element.
void *SdifHashTableSearchChar(SdifHashTableS *t, const char *key, uint32_t keyLength) {
  uint32_t b = SdifHashChar(key, keyLength, t->HashSize);
  if (Index *index = indexOf(t); index && endsWithin(key, keyLength)) {
    auto found = index->texts.find(textSlotKey(b, key, std::strlen(key)));
    return found != index->texts.end() ? found->second.first->Data : nullptr;
  }
  for (SdifHashEntryS *e = t->HTable[b]; e; e = e->Next)
    if (textKeyEqual(e->Key.Char, key, keyLength)) return e->Data;
  return nullptr;
}

void *SdifHashTableSearchInt4(SdifHashTableS *t, uint32_t key) {
  if (Index *index = indexOf(t)) {
    auto found = index->ints.find({key % t->HashSize, key});
    return found != index->ints.end() ? found->second.first->Data : nullptr;
  }
  for (SdifHashEntryS *e = t->HTable[key % t->HashSize]; e; e = e->Next)
    if (e->Key.Int4 == key) return e->Data;
  return nullptr;
}

void *SdifHashTableSearch(SdifHashTableS *t, const void *key, uint32_t keyLength) {
  switch (t->KeyKind) {
    case eHashKeyString: return SdifHashTableSearchChar(t, static_cast<const char *>(key), keyLength);
    case eHashKeyInt4: return SdifHashTableSearchInt4(t, *static_cast<const uint32_t *>(key));
    default: return nullptr;
  }
}

uint32_t SdifHashTableGetNbData(SdifHashTableS *t) { return t->NbOfData; }
// Looks only at the first entry of the bucket, not at the rest of its chain.
void *SdifHashTableGetData(SdifHashTableS *t, uint32_t bucket) {
  return (bucket < t->HashSize && t->HTable[bucket]) ? t->HTable[bucket]->Data : nullptr;
}

// A null Entry marks the end of iteration, so a null or empty table starts out finished.
static void placeOnFirst(SdifHashTableIteratorS *it) {
  it->BinIndex = 0;
  it->Entry = nullptr;
  if (!it->HTable) return;
  while (it->BinIndex < it->HTable->HashSize && !it->HTable->HTable[it->BinIndex]) it->BinIndex++;
  if (it->BinIndex < it->HTable->HashSize) it->Entry = it->HTable->HTable[it->BinIndex];
}

// The iterator borrows the table, which must outlive its use and must not be emptied during a
// loop.
SdifHashTableIteratorS *SdifCreateHashTableIterator(SdifHashTableS *table) {
  SdifHashTableIteratorS *it = static_cast<SdifHashTableIteratorS *>(std::calloc(1, sizeof(SdifHashTableIteratorS)));
  if (!it) {
    _SdifError(eTagAllocation, "HashTableIterator allocation");
    return nullptr;
  }
  it->HTable = table;
  placeOnFirst(it);
  return it;
}

void SdifKillHashTableIterator(SdifHashTableIteratorS *it) { std::free(it); }

int SdifHashTableIteratorInitLoop(SdifHashTableIteratorS *it, SdifHashTableS *table) {
  it->HTable = table;
  placeOnFirst(it);
  return it->Entry != nullptr;
}

int SdifHashTableIteratorIsNext(SdifHashTableIteratorS *it) { return it->Entry != nullptr; }

// Visits buckets in ascending order and each chain from its head. The iterator has already moved
// on when the data is returned. Since a stored element may itself be null,
// SdifHashTableIteratorIsNext is the test for the end.
void *SdifHashTableIteratorGetNext(SdifHashTableIteratorS *it) {
  if (!it->Entry) return nullptr;
  void *data = it->Entry->Data;
  it->Entry = it->Entry->Next;
  if (!it->Entry) {
    it->BinIndex++;
    while (it->BinIndex < it->HTable->HashSize && !it->HTable->HTable[it->BinIndex]) it->BinIndex++;
    if (it->BinIndex < it->HTable->HashSize) it->Entry = it->HTable->HTable[it->BinIndex];
  }
  return data;
}
