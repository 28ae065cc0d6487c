/*
 * Implements reference-counted strings and arrays that begin with a common header, so CFRetain and
 * CFRelease can handle either through an untyped pointer. Creation fills the header with a count
 * of one and a destroy routine, which the last release calls. Constant strings come from a
 * mutex-guarded table and carry a null destroy pointer, which makes retain and release skip them.
 * String and array accessors check the header's kind before reading type-specific fields.
 */
#include "macos/CoreFoundation.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

namespace {

// Must stay the first member of each object type, because object pointers are cast straight to it
// and back.
struct ObjectHeader {
    void (*destroy)(ObjectHeader*);  // null for immortal objects
    std::atomic<long> retainCount;
    int kind;
};

enum Kind { kString = 1, kArray = 2 };

}  // namespace

struct __CFString {
    ObjectHeader header;
    std::size_t length;
    char* text;
};

struct __CFArray {
    ObjectHeader header;
    CFIndex count;
    const void** values;
};

namespace {

void DestroyString(ObjectHeader* h)
{
    auto* s = reinterpret_cast<__CFString*>(h);
    delete[] s->text;
    delete s;
}

void DestroyArray(ObjectHeader* h)
{
    auto* a = reinterpret_cast<__CFArray*>(h);
    delete[] a->values;
    delete a;
}

__CFString* NewString(const char* text, void (*destroy)(ObjectHeader*))
{
    auto* s = new (std::nothrow) __CFString;
    if (!s) return nullptr;
    // Counts bytes without the terminator, so the allocation and the copy below both add one.
    s->length = std::strlen(text);
    s->text = new (std::nothrow) char[s->length + 1];
    if (!s->text) {
        delete s;
        return nullptr;
    }
    std::memcpy(s->text, text, s->length + 1);
    s->header.destroy = destroy;
    s->header.retainCount.store(1);
    s->header.kind = kString;
    return s;
}

const __CFString* AsString(CFStringRef s)
{
    return (s && s->header.kind == kString) ? s : nullptr;
}

}  // namespace

namespace {

// Constant strings live as long as the code that made them: the table is released when
// the process ends or the module holding this copy of the code is unloaded.
struct ConstantStringTable {
    std::mutex mutex;
    std::map<std::string, __CFString*> strings;
    ~ConstantStringTable()
    {
        // Calls DestroyString directly, since a constant's own destroy pointer is null and
        // CFRelease would leave it allocated.
        for (auto& entry : strings) DestroyString(&entry.second->header);
    }
};

ConstantStringTable& ConstantStrings()
{
    static ConstantStringTable table;
    return table;
}

}  // namespace

CFStringRef __CFStringMakeConstantString(const char* text)
{
    if (!text) text = "";
    ConstantStringTable& table = ConstantStrings();
    // Held across lookup and insertion, so two threads asking for the same new text cannot create
    // two objects.
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.strings.find(text);
    if (it != table.strings.end()) return it->second;
    __CFString* s = NewString(text, nullptr);
    // A failed allocation is not stored, so a later call with the same text tries again.
    if (s) table.strings[text] = s;
    return s;
}

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding)
{
    if (!buffer || bufferSize <= 0) return false;
    const __CFString* s = AsString(string);
    // The terminator needs room too: "Gain" has length 4, so a bufferSize of 4 fails and 5
    // succeeds.
    if (!s || CFIndex(s->length) >= bufferSize) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, s->text, s->length + 1);
    return true;
}

const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding)
{
    const __CFString* s = AsString(string);
    return s ? s->text : nullptr;
}

CFIndex CFStringGetLength(CFStringRef string)
{
    const __CFString* s = AsString(string);
    return s ? CFIndex(s->length) : 0;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding)
{
    if (!text) return nullptr;
    return NewString(text, DestroyString);
}

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex count, const CFArrayCallBacks* callBacks)
{
    if (count < 0 || (count > 0 && !values)) return nullptr;
    auto* a = new (std::nothrow) __CFArray;
    if (!a) return nullptr;
    // An empty array still gets one slot; it is never read, because index 0 is already out of
    // range when count is 0.
    a->values = new (std::nothrow) const void*[count > 0 ? count : 1];
    if (!a->values) {
        delete a;
        return nullptr;
    }
    // Copies only the pointers: the caller's list may go away afterwards, but the objects it
    // points to must outlive their use through the array.
    for (CFIndex i = 0; i < count; ++i) a->values[i] = values[i];
    a->count = count;
    a->header.destroy = DestroyArray;
    a->header.retainCount.store(1);
    a->header.kind = kArray;
    // Retaining callbacks are not modelled: values are never retained.
    (void)callBacks;
    return a;
}

CFIndex CFArrayGetCount(CFArrayRef array)
{
    return (array && array->header.kind == kArray) ? array->count : 0;
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index)
{
    if (!array || array->header.kind != kArray || index < 0 || index >= array->count) return nullptr;
    return array->values[index];
}

CFTypeRef CFRetain(CFTypeRef object)
{
    if (!object) return object;
    auto* h = static_cast<ObjectHeader*>(const_cast<void*>(object));
    if (h->destroy) h->retainCount.fetch_add(1);
    return object;
}

void CFRelease(CFTypeRef object)
{
    if (!object) return;
    auto* h = static_cast<ObjectHeader*>(const_cast<void*>(object));
    if (!h->destroy) return;
    // fetch_sub returns the count before the decrement, so 1 means this call dropped the last
    // reference, and only one thread can see it.
    if (h->retainCount.fetch_sub(1) == 1) h->destroy(h);
}

CFIndex CFGetRetainCount(CFTypeRef object)
{
    if (!object) return 0;
    auto* h = static_cast<const ObjectHeader*>(object);
    // Stays at 1 for a constant string, whose count is set at creation and then left alone.
    return h->retainCount.load();
}
