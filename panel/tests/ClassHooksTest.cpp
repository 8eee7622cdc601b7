#include "ClassHooks.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace norvi::panel {
namespace {

constexpr std::uintptr_t kModule = 0x7000;

std::uint16_t registerClass(const char16_t* name, std::uintptr_t instance = kModule) {
    const os::WindowClassDescription description{
        .instance = instance, .className = name, .procedure = 1, .extra = 0};
    return os::registerClassEx(&description);
}

class ClassHooksTest : public ::testing::Test {
protected:
    void TearDown() override { ClassHooks::hooks().remove(); }
};

TEST_F(ClassHooksTest, RecordedClassesAreFoundOthersAreDroppedAndRemovalUnregisters) {
    ASSERT_NE(registerClass(u"Before"), 0); // registered before the hooks
    ASSERT_NE(registerClass(u"SharedBefore", 0), 0);
    ClassHooks::hooks().install();
    EXPECT_TRUE(ClassHooks::hooks().installed());
    ASSERT_NE(registerClass(u"Hooked"), 0);

    os::WindowClassDescription out{};
    // Registered while hooked: found, again and again.
    EXPECT_EQ(os::getClassInfoEx(kModule, u"Hooked", &out), 1);
    EXPECT_EQ(os::getClassInfoEx(kModule, u"Hooked", &out), 1);
    // The same name for another module was not recorded for that module.
    EXPECT_EQ(os::getClassInfoEx(kModule + 1, u"Hooked", &out), 0);
    // A null module is passed through unchanged.
    EXPECT_EQ(os::getClassInfoEx(0, u"SharedBefore", &out), 1);
    EXPECT_EQ(os::getClassInfoEx(0, u"SharedBefore", &out), 1);
    // Registered otherwise: unregistered and reported missing, then registered afresh.
    EXPECT_EQ(os::getClassInfoEx(kModule, u"Before", &out), 0);
    EXPECT_EQ(os::unregisterClass(u"Before", kModule), 0); // it is really gone
    ASSERT_NE(registerClass(u"Before"), 0);
    EXPECT_EQ(os::getClassInfoEx(kModule, u"Before", &out), 1);
    // A missing class stays missing.
    EXPECT_EQ(os::getClassInfoEx(kModule, u"Never", &out), 0);

    EXPECT_EQ(ClassHooks::hooks().remove(), 2); // Hooked and Before
    EXPECT_FALSE(ClassHooks::hooks().installed());
    EXPECT_EQ(os::unregisterClass(u"Hooked", kModule), 0);
    EXPECT_EQ(os::unregisterClass(u"Before", kModule), 0);
    EXPECT_EQ(os::unregisterClass(u"SharedBefore", 0), 1); // never recorded, never touched

    // Without the hooks nothing is recorded or dropped.
    ASSERT_NE(registerClass(u"After"), 0);
    EXPECT_EQ(os::getClassInfoEx(kModule, u"After", &out), 1);
    EXPECT_EQ(os::getClassInfoEx(kModule, u"After", &out), 1);
    EXPECT_EQ(ClassHooks::hooks().remove(), 0);
    EXPECT_EQ(os::unregisterClass(u"After", kModule), 1);
}

TEST_F(ClassHooksTest, InstallingAgainAfterARemovalWorks) {
    ClassHooks::hooks().install();
    ClassHooks::hooks().install(); // twice changes nothing
    ASSERT_NE(registerClass(u"First"), 0);
    EXPECT_EQ(ClassHooks::hooks().remove(), 1);
    ClassHooks::hooks().install();
    ASSERT_NE(registerClass(u"Second"), 0);
    EXPECT_EQ(ClassHooks::hooks().recorded().size(), 1u);
    EXPECT_EQ(ClassHooks::hooks().remove(), 1);
}

// Many threads register their own classes and query them while the hooks are in place:
// every class registered under the hooks is found every time, and removal leaves none.
TEST_F(ClassHooksTest, ConcurrentRegistrationAndQueries) {
    ClassHooks::hooks().install();
    constexpr int kThreads = 8;
    constexpr int kClasses = 200;
    std::atomic<int> missing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &missing] {
            for (int i = 0; i < kClasses; ++i) {
                const std::u16string name = u"C" + std::u16string(1, char16_t(u'a' + t)) +
                                            std::u16string(1, char16_t(0x100 + i));
                // Every thread also asks about the classes of the others, racing with
                // their registration.
                const std::u16string other =
                    u"C" + std::u16string(1, char16_t(u'a' + (t + 1) % kThreads)) +
                    std::u16string(1, char16_t(0x100 + i));
                os::WindowClassDescription out{};
                os::getClassInfoEx(kModule, other.c_str(), &out);
                if (registerClass(name.c_str()) == 0) {
                    ++missing;
                }
                if (os::getClassInfoEx(kModule, name.c_str(), &out) != 1) {
                    ++missing;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(ClassHooks::hooks().remove(), kThreads * kClasses);
    os::WindowClassDescription out{};
    EXPECT_EQ(os::getClassInfoEx(kModule, u"Ca\u0100", &out), 0);
}

} // namespace
} // namespace norvi::panel
