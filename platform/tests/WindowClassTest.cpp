/*
 * Checks that window classes are registered, looked up and removed by the pair of name and
 * instance, and that calls go through a replaceable table of functions. Registering gives a
 * nonzero value on success; the other calls give 1, and failure is 0 throughout. Each test
 * unregisters what it registered, so its classes do not meet those of another test.
 */
#include "platform/WindowClass.h"

#include <gtest/gtest.h>

namespace norvi::os {
namespace {

TEST(WindowClassTest, ClassesAreKnownByNameAndInstance) {
    WindowClassDescription description{
        .instance = 0x1000, .className = u"PanelWndClass", .procedure = 7, .extra = 0};
    EXPECT_NE(registerClassEx(&description), 0);
    EXPECT_EQ(registerClassEx(&description), 0); // exists already
    WindowClassDescription other = description;
    other.instance = 0x2000;
    EXPECT_NE(registerClassEx(&other), 0); // the same name for another module

    WindowClassDescription found{};
    EXPECT_EQ(getClassInfoEx(0x1000, u"PanelWndClass", &found), 1);
    EXPECT_EQ(found.procedure, 7u);
    EXPECT_EQ(std::u16string(found.className), u"PanelWndClass");
    // Another instance or another letter case finds nothing.
    EXPECT_EQ(getClassInfoEx(0x3000, u"PanelWndClass", &found), 0);
    EXPECT_EQ(getClassInfoEx(0x1000, u"panelwndclass", &found), 0);

    EXPECT_EQ(unregisterClass(u"PanelWndClass", 0x1000), 1);
    EXPECT_EQ(unregisterClass(u"PanelWndClass", 0x1000), 0);
    EXPECT_EQ(getClassInfoEx(0x1000, u"PanelWndClass", &found), 0);
    // Removing the class of instance 0x1000 left the one of the same name for 0x2000 in place.
    EXPECT_EQ(getClassInfoEx(0x2000, u"PanelWndClass", &found), 1);
    EXPECT_EQ(unregisterClass(u"PanelWndClass", 0x2000), 1);

    // Null pointers and an empty name are answered with 0.
    EXPECT_EQ(registerClassEx(nullptr), 0);
    WindowClassDescription unnamed{.instance = 1, .className = u"", .procedure = 0, .extra = 0};
    EXPECT_EQ(registerClassEx(&unnamed), 0);
    EXPECT_EQ(getClassInfoEx(1, nullptr, &found), 0);
    EXPECT_EQ(unregisterClass(nullptr, 1), 0);
}

// Kept outside the test because the table takes a plain function pointer, and a lambda with
// captures does not convert to one.
std::uint16_t (*previousRegister)(const WindowClassDescription*) = nullptr;
int registered = 0;
std::uint16_t countingRegister(const WindowClassDescription* description) {
    ++registered;
    return previousRegister(description);
}

TEST(WindowClassTest, AnEntrySwappedInTheTableSeesEveryCallAndCanBePutBack) {
    auto& entry = windowClassFunctions().registerClassEx;
    // exchange installs the counting function and hands back the one it has to call on.
    previousRegister = entry.exchange(countingRegister);
    WindowClassDescription description{
        .instance = 5, .className = u"Counted", .procedure = 0, .extra = 0};
    EXPECT_NE(registerClassEx(&description), 0);
    EXPECT_EQ(registered, 1);
    entry.store(previousRegister);
    EXPECT_EQ(unregisterClass(u"Counted", 5), 1);
    EXPECT_NE(registerClassEx(&description), 0);
    // Still 1: after store() the second registration no longer passes through the counter.
    EXPECT_EQ(registered, 1);
    EXPECT_EQ(unregisterClass(u"Counted", 5), 1);
}

} // namespace
} // namespace norvi::os
