/*
 * Starts real programs and checks what is reported about their end, their exit code and the
 * arguments they received. The later tests cover opening links and documents, with a small script
 * in place of the browser or desktop opener that records its arguments in argv.txt. BROWSER and
 * PATH decide which opener is chosen, so those tests set them for their own scope. The record may
 * be read only after the script has ended, which recorded() sees to.
 */
#include "platform/Process.h"

#include "ScopedEnv.h"
#include "TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace norvi::os {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(ProcessTest, ExitCodesOfEndedPrograms) {
    struct Case {
        std::vector<std::string> args;
        std::uint32_t code;
    };
    // A program can hand back only the low 8 bits of its exit code, so 259 arrives as 3. The last
    // shell sends signal 15 to itself, and a death by signal is reported as 128 + 15 = 143.
    for (const Case& c :
         {Case{{"-c", "exit 0"}, 0}, Case{{"-c", "exit 3"}, 3},
          Case{{"-c", "exit 259"}, 259 & 0xFF}, Case{{"-c", "kill -TERM $$"}, 128 + 15}}) {
        Process p = Process::start("/bin/sh", c.args);
        ASSERT_TRUE(p);
        EXPECT_TRUE(p.wait(5000));
        EXPECT_FALSE(p.running());
        EXPECT_EQ(p.exitCode(), c.code) << c.args[1];
    }
    Process t = Process::start("/bin/true", {});
    ASSERT_TRUE(t.wait(5000));
    EXPECT_EQ(t.exitCode(), 0u);
}

TEST(ProcessTest, RunningProgramReportsStillActiveUntilTerminated) {
    // Sleeps far longer than the test takes, so the program is sure to be running during the
    // checks that follow.
    Process p = Process::start("/bin/sleep", {"30"});
    ASSERT_TRUE(p);
    EXPECT_EQ(p.exitCode(), kStillActive);
    EXPECT_TRUE(p.running());
    // Running out of time gives false and leaves the program alone; terminate below still finds it
    // alive.
    EXPECT_FALSE(p.wait(20));
    // Noted before the end, to look the process up afterwards.
    const int pid = p.pid();
    EXPECT_TRUE(p.terminate(kStillActive));
    // The code given to terminate, although it reads like "still running".
    EXPECT_EQ(p.exitCode(), kStillActive);
    EXPECT_FALSE(p.running());
    EXPECT_TRUE(p.wait(0));
    EXPECT_FALSE(p.terminate(1)) << "already ended";
    // Signal 0 delivers nothing and only asks whether the process exists. A zombie would still be
    // found, so a failure here shows that its exit status was collected.
    EXPECT_NE(::kill(pid, 0), 0) << "reaped, not left as a zombie";
}

TEST(ProcessTest, ArgumentsArriveUnchangedWithoutAShell) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string out = dir.native("args.txt");
    // After "-c" and the script, sh takes the next argument as $0, here the output file, and the
    // rest as "$@". printf then writes each of those on a line, so the empty last one shows up as
    // a blank line.
    const std::vector<std::string> args = {
        "-c", "printf '%s\\n' \"$@\" > \"$0\"", out, "two words", "$(touch injected)", "; rm -rf x",
        ""};
    Process p = Process::start("/bin/sh", args);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p.wait(5000));
    EXPECT_EQ(p.exitCode(), 0u);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "two words\n$(touch injected)\n; rm -rf x\n\n");
    // The file would appear in the working folder if a shell had run the text in $(...).
    EXPECT_FALSE(std::filesystem::exists("injected"));
}

TEST(ProcessTest, StartFailuresSayWhy) {
    // Three ways to fail: a missing absolute path, a bare name that is not found, and no name at
    // all.
    for (const std::string program : {"/no/such/program", "no-such-program-norvi", ""}) {
        std::string error;
        Process p = Process::start(program, {}, &error);
        EXPECT_FALSE(p) << program;
        EXPECT_FALSE(error.empty()) << program;
    }
}

TEST(ProcessTest, ClosingAHandleLeavesTheProgramRunning) {
    Process p = Process::start("/bin/sleep", {"30"});
    ASSERT_TRUE(p);
    // Kept because p gives up the process on close; the test needs the number to look for the
    // program and then to end it.
    const int pid = p.pid();
    p.close();
    EXPECT_FALSE(p);
    EXPECT_EQ(::kill(pid, 0), 0);
    ::kill(pid, SIGKILL);
}

// A fake browser or opener that writes each of its arguments on a line of its own.
class OpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        script_ = dir_.native("record");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file. It has to be closed before the script is started.
        std::ofstream(script_)
            << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \""
            << dir_.native("argv.txt") << "\"\n";
        std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
    }
    std::string recorded(Process& p) {
        // Waits first, since the record is complete only when the script has ended. If no record
        // was written the result is an empty string.
        EXPECT_TRUE(p.wait(5000));
        std::ifstream in(dir_.native("argv.txt"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    TempDir dir_;
    std::string script_;
};

TEST_F(OpenerTest, UrlIsOneArgumentOfTheBrowser) {
    struct Case {
        std::string browser;
        std::string expected;
    };
    // The blank, the &, the ; and the $(id) would each be split or replaced by a shell, so one
    // bracketed line proves that none was involved.
    const std::string url = "https://example.org/a b?x=1&y=$(id);z";
    // BROWSER may be a plain program, a program with options, or a list separated by colons in
    // which an entry that cannot start gives way to the next. The link goes in place of %s, or at
    // the end when there is no %s.
    for (const Case& c : {Case{script_, "[" + url + "]\n"},
                          Case{script_ + " --new-window", "[--new-window]\n[" + url + "]\n"},
                          Case{script_ + " --open=%s end", "[--open=" + url + "]\n[end]\n"},
                          Case{"/no/such/browser:" + script_, "[" + url + "]\n"}}) {
        ScopedEnv browser("BROWSER", c.browser.c_str());
        // Otherwise the record of the previous round could satisfy this one.
        std::filesystem::remove(dir_.native("argv.txt"));
        std::string error;
        Process p = openUrl(url, &error);
        ASSERT_TRUE(p) << error;
        EXPECT_EQ(recorded(p), c.expected) << c.browser;
    }
}

TEST_F(OpenerTest, WithoutBrowserTheDesktopOpenerIsUsed) {
    std::filesystem::copy_file(script_, dir_.native("xdg-open"));
    ScopedEnv browser("BROWSER", nullptr);
    // Only the test's folder is searched, so the copy named xdg-open is found and not the one of
    // the system. The script still runs because it names its interpreter by an absolute path.
    ScopedEnv path("PATH", dir_.path().c_str());
    Process p = openUrl("mailto:someone@example.org");
    ASSERT_TRUE(p);
    EXPECT_EQ(recorded(p), "[mailto:someone@example.org]\n");
    std::filesystem::remove(dir_.native("argv.txt"));
    Process d = openDocument("/tmp/some help.html");
    ASSERT_TRUE(d);
    EXPECT_EQ(recorded(d), "[/tmp/some help.html]\n");
    // Only absolute paths are accepted; "-x" could otherwise reach the opener as an option.
    EXPECT_FALSE(openDocument("relative/help.html"));
    EXPECT_FALSE(openDocument("-x"));
}

TEST_F(OpenerTest, OnlyWebAndFileLinksAreOpened) {
    // With the recorder as browser, a link that got through would leave an argv.txt behind, which
    // the last line looks for.
    ScopedEnv browser("BROWSER", script_.c_str());
    for (const char* url : {"javascript:alert(1)", "ssh://host", "-help", "", "/etc/passwd", "http",
                            "http://a\nb", "vnd.custom:x"}) {
        std::string error;
        EXPECT_FALSE(openUrl(url, &error)) << url;
        EXPECT_FALSE(error.empty());
    }
    // Asks only for the verdict, so nothing is started. The scheme is compared without regard to
    // case.
    for (const char* url : {"http://a", "HTTPS://a", "file:///tmp/x", "mailto:a@b"}) {
        EXPECT_TRUE(isOpenableUrl(url)) << url;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.native("argv.txt")));
}

} // namespace
} // namespace norvi::os
