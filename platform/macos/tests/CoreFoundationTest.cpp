/*
 * Checks the string and array functions through their public interface: constant identity and
 * lifetime, buffer limits when copying text, array bounds, and retain counting up to the final
 * release.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "macos/CoreFoundation.h"

namespace {

TEST(CFString, ConstantsAreSharedAndImmortal)
{
    CFStringRef a = CFSTR("Gain");
    EXPECT_EQ(a, CFSTR("Gain"));
    EXPECT_NE(a, CFSTR("Skew"));
    CFRelease(a);
    // A counted string would already have been destroyed by the first release, so the read below
    // depends on constants ignoring both.
    CFRelease(a);
    EXPECT_STREQ(CFStringGetCStringPtr(a, kCFStringEncodingUTF8), "Gain");
}

TEST(CFString, GetCStringNeverWritesPastTheBuffer)
{
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_FALSE(CFStringGetCString(CFSTR("Trigger threshold"), buffer, 5, kCFStringEncodingUTF8));
    EXPECT_EQ(buffer[0], '\0');
    // Index 5 is the first byte beyond the size passed in, so it must keep its filler.
    EXPECT_EQ(buffer[5], 'x');
    EXPECT_TRUE(CFStringGetCString(CFSTR("Gain"), buffer, 5, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer, "Gain");
    EXPECT_FALSE(CFStringGetCString(nullptr, buffer, 8, kCFStringEncodingUTF8));
}

TEST(CFArray, HoldsItsValuesAndIsReleasedOnce)
{
    // Constants suit this array because it does not retain its values.
    const void* values[] = {CFSTR("Off"), CFSTR("On")};
    CFArrayRef array = CFArrayCreate(kCFAllocatorDefault, values, 2, nullptr);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(CFArrayGetCount(array), 2);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 1), CFSTR("On"));
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 2), nullptr);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, -1), nullptr);
    CFRetain(array);
    EXPECT_EQ(CFGetRetainCount(array), 2);
    CFRelease(array);
    CFRelease(array);  // freed here; ASan reports a leak or double free otherwise
    CFStringRef made = CFStringCreateWithCString(nullptr, "made", kCFStringEncodingUTF8);
    EXPECT_EQ(CFStringGetLength(made), 4);
    CFRelease(made);
}

}  // namespace
