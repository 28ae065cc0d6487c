#pragma once
// The least of Core Foundation the plug-ins use: immutable strings (constants made
// with CFSTR and strings made from UTF-8) and immutable arrays of pointers.
//
// Objects carry their own release routine, so an array made inside a loadable module
// can be released by the host that links another copy of this code. Constant strings
// live for the whole process: CFRetain and CFRelease leave them alone.
// None of these functions is meant for the audio thread (they allocate).
#include <cstddef>
#include <cstdint>

typedef const void* CFTypeRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFArray* CFArrayRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef long CFIndex;
typedef uint32_t CFStringEncoding;
typedef unsigned char Boolean;
struct CFArrayCallBacks;

enum : CFStringEncoding { kCFStringEncodingUTF8 = 0x08000100, kCFStringEncodingASCII = 0x0600 };
#define kCFAllocatorDefault (static_cast<CFAllocatorRef>(nullptr))

// A constant string; the same literal gives the same object.
CFStringRef __CFStringMakeConstantString(const char* text);
#define CFSTR(text) __CFStringMakeConstantString("" text "")

// Copies the string into buffer as a terminated C string. False, with an empty
// buffer when it has room for one byte, when the whole text does not fit.
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
// The UTF-8 text of a string (valid while the string lives), or null.
const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding);
CFIndex CFStringGetLength(CFStringRef string);  // in bytes of UTF-8 here
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, CFStringEncoding encoding);

// An array of count values. With callBacks null the values are not retained.
CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void** values, CFIndex count, const CFArrayCallBacks* callBacks);
CFIndex CFArrayGetCount(CFArrayRef array);
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);  // null out of range

CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);  // null is ignored
CFIndex CFGetRetainCount(CFTypeRef object);
