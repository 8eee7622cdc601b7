// The resource compiler: what a script turns into, what it refuses and how the program
// reports, and a table carried by the running program.
#include "ResourceScript.h"
#include "SourceWriter.h"
#include "platform/Module.h"
#include "platform/Resources.h"
#include "testsupport/TempDir.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// Handed to posix_spawn in run(), so the compiler program inherits the environment of the test.
extern char** environ;

namespace norvi::rc {
namespace {

using os::ResourceType;

// The stream is a temporary, so the file is flushed and closed when the statement ends and a
// compile right after it reads the full text. Opening truncates, which lets the loops below reuse
// one path.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so callers look for expected content
// instead of relying on an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The result points into the script's own list, so the script has to outlive it. Null means that
// no resource has this kind and number.
const CompiledResource* findIn(const ResourceScript& script, ResourceType type, std::uint32_t id) {
    for (const CompiledResource& r : script.resources()) {
        if (r.type == static_cast<std::uint16_t>(type) && r.id == id) {
            return &r;
        }
    }
    return nullptr;
}

// Null becomes an empty span, so a failed findIn can be passed in directly. An absent resource and
// an empty one look the same here.
std::span<const std::uint8_t> bytesOf(const CompiledResource* r) {
    return r == nullptr ? std::span<const std::uint8_t>() : std::span(r->data);
}

// Images used by the scripts of these tests.
void writeImages(const test::TempDir& dir) {
    // One row of three pixels makes 9 bytes, a length that needs padding in a bitmap.
    writeFile(dir.path("rgb.pix"), "colors\n r #FF0000\n g #00FF00\n b #0000FF\nend\n"
                                   "image 3 1\nrgb\nend\n");
    // Two images of different size in one file; only the top-left pixel of the first is
    // transparent.
    writeFile(dir.path("icon.pix"), "colors\n . none\n k #000000\nend\n"
                                    "image 2 2\n.k\nkk\nend\nimage 1 1\nk\nend\n");
    // Two 4x2 images, which a bitmap joins into an 8x2 strip: exactly enough for a toolbar with
    // two buttons of 4x2.
    writeFile(dir.path("two.pix"), "colors\n . #C0C0C0\nend\nimage 4 2\n....\n....\nend\n"
                                   "image 4 2\n....\n....\nend\n");
    // One row taller than the images of two.pix, so the two files cannot share a strip.
    writeFile(dir.path("tall.pix"), "colors\n . #C0C0C0\nend\nimage 4 3\n....\n....\n....\nend\n");
    writeFile(dir.path("clear.pix"), "colors\n - none\nend\nimage 1 1\n-\nend\n");
    // 257 pixels is one more than an icon may be wide, while still a valid image size.
    writeFile(dir.path("big.pix"),
              "colors\n . #000000\nend\nimage 257 1\n" + std::string(257, '.') + "\nend\n");
    writeFile(dir.path("t.ui"), "<?xml version=\"1.0\"?>\n<ui version=\"4.0\"><class>T</class>"
                                "</ui>\n");
    writeFile(dir.path("notui.ui"), "<html></html>\n");
}

// Compiles one script that uses each kind of statement and reads the results back through the os::
// decoders, so compiler and loader have to agree on the byte layouts.
TEST(ResourceScript, EveryKindCompilesToTheLayoutTheLoaderDecodes) {
    test::TempDir dir;
    writeImages(dir);
    // Escapes pass two levels: \\t in this literal reaches the script as \t and becomes a tab in
    // the resource, while a plain \n here just ends a script line.
    writeFile(dir.path("all.rsc"), "# comment\n"
                                   "texts\n"
                                   "    7 = \"Tab\\there, quote \\\", back\\\\slash\\nGrüße\"\n"
                                   "    8 = \"\"\n"
                                   "end\n"
                                   "menu 20\n"
                                   "    popup \"&File\"\n"
                                   "        item 2110 \"&Open\\tCtrl+O\"\n"
                                   "        separator\n"
                                   "    end\n"
                                   "end\n"
                                   "accelerators 30\n"
                                   "    Ctrl+Shift+S = 2113\n"
                                   "    F12 = 5\n"
                                   "    Alt+PgDown = 6\n"
                                   "end\n"
                                   "toolbar 40 4x2\n"
                                   "    11 0\n"
                                   "    12\n"
                                   "end\n"
                                   "bitmap 40 two.pix\n"
                                   "bitmap 41 rgb.pix\n"
                                   "icon 50 icon.pix\n"
                                   "dialog 60 t.ui\n");
    ResourceScript script;
    ASSERT_TRUE(script.compile(dir.path("all.rsc"))) << script.error();

    // Sorted by kind, then number.
    std::vector<std::pair<std::uint16_t, std::uint32_t>> order;
    for (const CompiledResource& r : script.resources()) {
        order.emplace_back(r.type, r.id);
    }
    // The script lists texts first and bitmaps late, so this order can only come from sorting.
    // Number 40 appears as bitmap {2, 40} and toolbar {241, 40}: numbers need to be unique only
    // within a kind.
    const std::vector<std::pair<std::uint16_t, std::uint32_t>> expected = {
        {2, 40}, {2, 41}, {3, 50}, {4, 20}, {5, 60}, {6, 7}, {6, 8}, {9, 30}, {241, 40}};
    EXPECT_EQ(order, expected);

    // Comparing the whole byte range also shows that a text is stored as UTF-8 with no terminator.
    const auto text = bytesOf(findIn(script, ResourceType::Text, 7));
    EXPECT_EQ(std::string(text.begin(), text.end()), "Tab\there, quote \", back\\slash\nGrüße");
    // The null check comes first because bytesOf could not tell an empty text from a missing one.
    ASSERT_NE(findIn(script, ResourceType::Text, 8), nullptr);
    EXPECT_TRUE(findIn(script, ResourceType::Text, 8)->data.empty());

    const auto menu = os::decodeMenu(bytesOf(findIn(script, ResourceType::Menu, 20)));
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->size(), 1u);
    // The ampersand and the tab before the shortcut stay in the text; the compiler does not
    // interpret them.
    EXPECT_EQ((*menu)[0].text, u"&File");
    ASSERT_EQ((*menu)[0].items.size(), 2u);
    EXPECT_EQ((*menu)[0].items[0].command, 2110u);
    EXPECT_EQ((*menu)[0].items[0].text, u"&Open\tCtrl+O");
    EXPECT_EQ((*menu)[0].items[1].kind, os::MenuItem::Kind::Separator);

    const auto keys =
        os::decodeAccelerators(bytesOf(findIn(script, ResourceType::Accelerator, 30)));
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->size(), 3u);
    // Entries keep the order of the script, unlike the resources themselves, which are sorted.
    EXPECT_EQ((*keys)[0].sequence(), "Ctrl+Shift+S");
    EXPECT_EQ((*keys)[0].command, 2113u);
    EXPECT_EQ((*keys)[1].sequence(), "F12");
    EXPECT_EQ((*keys)[2].sequence(), "Alt+PgDown");

    const auto toolbar = os::decodeToolbar(bytesOf(findIn(script, ResourceType::Toolbar, 40)));
    ASSERT_TRUE(toolbar);
    EXPECT_EQ(toolbar->version, 1);
    EXPECT_EQ(toolbar->width, 4);
    EXPECT_EQ(toolbar->height, 2);
    // The 0 is a separator and uses up no image: three entries need only two images of 4x2, which
    // is what bitmap 40 holds.
    EXPECT_EQ(toolbar->commands, (std::vector<std::uint16_t>{11, 0, 12}));

    // Two 4x2 images side by side.
    const auto strip = os::decodeBitmapInfo(bytesOf(findIn(script, ResourceType::Bitmap, 40)));
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->width, 8);
    EXPECT_EQ(strip->height, 2);

    // Pixels are blue, green, red bytes, rows padded to four bytes.
    const auto rgb = bytesOf(findIn(script, ResourceType::Bitmap, 41));
    const auto info = os::decodeBitmapInfo(rgb);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->bitsPerPixel, 24);
    // The headers take 54 bytes. The single row has 3 * 3 = 9 bytes of pixels and is padded to 12.
    ASSERT_EQ(rgb.size(), 54u + 12u);
    const std::vector<std::uint8_t> pixels(rgb.begin() + 54, rgb.end());
    // Red is stored as 0, 0, 255, green as 0, 255, 0 and blue as 255, 0, 0; the last three zeros
    // are the padding.
    EXPECT_EQ(pixels, (std::vector<std::uint8_t>{0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0}));

    const auto iconBytes = bytesOf(findIn(script, ResourceType::Icon, 50));
    const auto icon = os::decodeIcon(iconBytes);
    ASSERT_TRUE(icon);
    ASSERT_EQ(icon->size(), 2u);
    EXPECT_EQ((*icon)[0].width, 2);
    EXPECT_EQ((*icon)[1].width, 1);
    // 2x2 image: 40-byte header, colour rows bottom-up, then the mask rows bottom-up.
    const std::size_t image = (*icon)[0].offset;
    // The colours take 2 * 2 * 4 = 16 bytes after the header. A mask row holds one bit per pixel
    // padded to 4 bytes, and the bottom row comes first, so the top row's mask starts at 40 + 16 +
    // 4 = 60.
    const std::size_t topRowMask = image + 40 + 2 * 2 * 4 + 4;
    // The bottom colour row fills bytes 40 to 47, so the top row starts at 48. Alpha is the fourth
    // byte of a pixel, which puts the two alphas at 51 and 55.
    EXPECT_EQ(iconBytes[image + 40 + 8 + 3], 0x00);     // top-left pixel: transparent
    EXPECT_EQ(iconBytes[image + 40 + 8 + 4 + 3], 0xFF); // top-right pixel: opaque
    // The highest bit stands for the leftmost pixel and a set bit means transparent, so 0x80 masks
    // the left pixel alone.
    EXPECT_EQ(iconBytes[topRowMask], 0x80);             // only the top-left masked
    EXPECT_EQ(iconBytes[image + 40], 0x00);             // bottom row opaque black
    // Byte 56 is the mask of the bottom row, where no bit is set because both pixels are drawn.
    EXPECT_EQ(iconBytes[image + 40 + 2 * 2 * 4], 0x00);

    // A dialog template is checked but carried unchanged, byte for byte.
    const auto ui = bytesOf(findIn(script, ResourceType::Dialog, 60));
    EXPECT_EQ(std::string(ui.begin(), ui.end()), readFile(dir.path("t.ui")));

    // Every file read is an input, so the build redoes the table when one changes.
    const std::vector<std::string> inputs = {dir.path("all.rsc"), dir.path("two.pix"),
                                             dir.path("rgb.pix"), dir.path("icon.pix"),
                                             dir.path("t.ui")};
    // The script comes first, then the files in the order in which its statements name them.
    EXPECT_EQ(script.inputs(), inputs);
}

TEST(ResourceScript, RefusesBadScriptsAndImagesWithTheirLine) {
    const struct {
        const char* script;
        int line;
        // Only a part of the message, so the wording around it may change.
        const char* reason;
    } cases[] = {
        {"colours\n", 1, "unknown statement \"colours\""},
        {"texts\n 1 = Hello\nend\n", 2, "expected: NUMBER = \"TEXT\""},
        {"texts\n 1 = \"Hello\nend\n", 2, "no closing quote"},
        {"texts\n 1 = \"a\\qb\"\nend\n", 2, "unknown escape \\q"},
        {"texts\n 1 = \"\xC3\x28\"\nend\n", 2, "not valid UTF-8"},
        {"texts\n 1 = \"a\"\n\n 1 = \"b\"\nend\n", 4, "text 1 is defined twice (first at line 2)"},
        {"texts\n 4294967296 = \"a\"\nend\n", 2, "a resource number must be a number"},
        {"texts\n -1 = \"a\"\nend\n", 2, "a resource number must be a number"},
        {"texts\n 1 = \"a\"\n", 1, "texts has no \"end\""},
        {"menu 1\n item 0 \"Zero\"\nend\n", 2, "must not be 0"},
        {"menu 1\n item 5 Five\nend\n", 2, "expected: item COMMAND \"TEXT\""},
        {"menu 1\n popup \"a\"\n popup \"b\"\n popup \"c\"\n popup \"d\"\n popup \"e\"\n"
         " popup \"f\"\n popup \"g\"\n popup \"h\"\n",
         9, "menus nest at most 8 deep"},
        {"menu 1\n popup \"a\"\n item 1 \"x\"\nend\n", 1, "menu has no \"end\""},
        {"accelerators 1\n Ctrl+Foo = 2\nend\n", 2, "unknown key \"Foo\""},
        {"accelerators 1\n Meta+A = 2\nend\n", 2, "unknown modifier \"Meta\""},
        {"accelerators 1\n Ctrl+Ctrl+A = 2\nend\n", 2, "modifier \"Ctrl\" given twice"},
        {"accelerators 1\n Ctrl+A = 2\n Ctrl+A = 3\nend\n", 3, "bound twice"},
        {"accelerators 1\n F25 = 2\nend\n", 2, "unknown key \"F25\""},
        {"accelerators 1\n Ctrl+A = 0\nend\n", 2, "must not be 0"},
        {"toolbar 9 4x2\n 1 2\nend\n", 1, "toolbar 9 needs bitmap 9"},
        {"toolbar 9 4x2\n 1 2 3\nend\nbitmap 9 two.pix\n", 1,
         "bitmap 9 is 8x2; toolbar 9 needs 3 images of 4x2"},
        {"toolbar 9 4x3\n 1 2\nend\nbitmap 9 two.pix\n", 1, "needs 2 images of 4x3"},
        {"toolbar 9 4x2\n 1 65536\nend\n", 2, "a toolbar command (0 separates) must be a number"},
        {"toolbar 9 0x2\nend\n", 1, "need a size above 0"},
        {"toolbar 9 16\nend\n", 1, "WIDTHxHEIGHT"},
        {"bitmap 9 missing.pix\n", 1, "missing.pix: cannot open the image file"},
        {"bitmap 9 clear.pix\n", 1, "uses the colour none"},
        {"bitmap 9 two.pix tall.pix\n", 1, "differ in height (2 and 3)"},
        {"bitmap 9\n", 1, "needs at least one file"},
        {"icon 9 big.pix\n", 1, "at most 256 by 256"},
        {"dialog 9 notui.ui\n", 1, "not a Qt Designer .ui document"},
        {"dialog 9 missing.ui\n", 1, "cannot open the dialog template"},
        {"bitmap 9 rgb.pix\nbitmap 9 rgb.pix\n", 2, "bitmap 9 is defined twice (first at line 1)"},
    };
    test::TempDir dir;
    writeImages(dir);
    const std::string path = dir.path("bad.rsc");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        writeFile(path, c.script);
        // A new object for each case keeps results of one script from reaching the next.
        ResourceScript script;
        ASSERT_FALSE(script.compile(path));
        // Statements before the bad one may have been valid, yet a failed compile must not offer a
        // partial table.
        EXPECT_TRUE(script.resources().empty());
        const std::string prefix = path + ":" + std::to_string(c.line) + ": ";
        EXPECT_TRUE(script.error().starts_with(prefix)) << script.error();
        EXPECT_NE(script.error().find(c.reason), std::string::npos) << script.error();
    }
}

TEST(ResourceScript, ImageErrorsNameTheImageFileAndLine) {
    const struct {
        const char* image;
        // Reasons starting with "pix:" match the end of the file name p.pix plus the line inside
        // the image. Too few rows are reported at the "end" that closes the image, too many at the
        // first extra row.
        const char* reason;
    } cases[] = {
        {"colors\n . #000000\nend\nimage 4 1\n...\nend\n", "pix:5: row has 3 pixels, expected 4"},
        {"colors\n . #000000\nend\nimage 2 1\n.x\nend\n", "pix:5: pixel 'x' has no colour"},
        {"colors\n . #000000\nend\nimage 1 2\n.\nend\n", "pix:6: image has 1 rows, expected 2"},
        {"colors\n . #000000\nend\nimage 1 1\n.\n.\nend\n", "pix:6: more rows than"},
        {"colors\n . #00000\nend\n", "pix:2: bad colour \"#00000\""},
        {"colors\n . #000000\n . #FFFFFF\nend\n", "pix:3: colour key '.' is defined twice"},
        {"colors\n ab #000000\nend\n", "pix:2: expected a colour"},
        {"image 0 1\nend\n", "pix:1: image size must be 1 to 1024"},
        {"colors\n . #000000\nend\nimage 1 1\n.\n", "missing \"end\""},
        {"colors\n . #000000\nend\n", "holds no image"},
        {"picture 1 1\n", "pix:1: expected \"colors\" or \"image WIDTH HEIGHT\""},
    };
    test::TempDir dir;
    writeFile(dir.path("s.rsc"), "texts\nend\nbitmap 5 p.pix\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        writeFile(dir.path("p.pix"), c.image);
        ResourceScript script;
        ASSERT_FALSE(script.compile(dir.path("s.rsc")));
        // The message names both places, first the script line that asked for the image and then
        // the image file itself.
        EXPECT_TRUE(script.error().starts_with(dir.path("s.rsc") + ":3: " + dir.path("p.pix")))
            << script.error();
        EXPECT_NE(script.error().find(c.reason), std::string::npos) << script.error();
    }
}

TEST(SourceWriter, EmptyTextsAndEmptyTablesStillMakeValidTables) {
    // C++ has no arrays of length zero, so an empty table has to carry a null pointer and leave
    // the entries array out.
    const std::string empty = writeSource({}, "empty.rsc");
    EXPECT_NE(empty.find("{norvi::os::kResourceTableVersion, 0, nullptr}"), std::string::npos);
    EXPECT_EQ(empty.find("kEntries"), std::string::npos);

    // An empty text still gets a pointer to a string literal with length 0, so its entry differs
    // from a null one.
    const std::string one = writeSource({CompiledResource{6, 8, {}, 1}}, "one.rsc");
    EXPECT_NE(one.find("{6, 8u, reinterpret_cast<const unsigned char*>(\"\"), 0}"),
              std::string::npos);
    // Make splits names at spaces, hence the backslash inside "a b.rsc". The last input has no
    // continuation, or the rule would run on into the next line.
    EXPECT_EQ(writeDepfile("/o/out.cpp", {"/s/a b.rsc", "/s/c.pix"}),
              "/o/out.cpp: \\\n  /s/a\\ b.rsc \\\n  /s/c.pix\n");
}

// ---------------------------------------------------------------------------------------
// The compiler program

int run(const std::vector<std::string>& args) {
    // Gives the exit code of the program, or -1 when it could not be started or did not exit
    // normally, so a crash cannot pass for one of the expected codes.
    std::vector<char*> argv;
    std::string program = NORVI_RC_PATH;
    argv.push_back(program.data());
    // posix_spawn takes pointers to non-const characters, so the arguments are copied. The
    // pointers are taken once the copy is complete, and the strings must stay alive until the
    // spawn.
    std::vector<std::string> copies = args;
    for (std::string& a : copies) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 2 goes to /dev/null, which keeps the expected error messages out of the test
    // output.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number directly, and pid is not usable after a failure.
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

TEST(ResourceCompilerProgram, WritesSourceAndDependenciesOrNothing) {
    test::TempDir dir;
    writeImages(dir);
    writeFile(dir.path("good.rsc"), "texts\n 1 = \"One\"\nend\nbitmap 2 rgb.pix\n");
    // Without its "end" this script fails to compile, so the program stops before it writes
    // anything.
    writeFile(dir.path("bad.rsc"), "texts\n 1 = \"One\"\n");

    const std::string out = dir.path("out.cpp");
    const std::string dep = dir.path("out.cpp.d");
    // The bitmap in good.rsc gives the dependency file an input other than the script, which is
    // what the check below looks for.
    EXPECT_EQ(run({dir.path("good.rsc"), out, "--depfile", dep}), 0);
    EXPECT_NE(readFile(out).find("NorviResources()"), std::string::npos);
    EXPECT_NE(readFile(dep).find(dir.path("rgb.pix")), std::string::npos);

    // A failed run keeps the earlier output and leaves no partial file.
    const std::string before = readFile(out);
    EXPECT_EQ(run({dir.path("bad.rsc"), out, "--depfile", dep}), 1);
    EXPECT_EQ(readFile(out), before);
    // This is the temporary name the program builds from its output path; both have to change
    // together.
    EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));

    // Code 2 covers no arguments, a missing output and a third positional argument.
    EXPECT_EQ(run({}), 2);
    EXPECT_EQ(run({dir.path("good.rsc")}), 2);
    EXPECT_EQ(run({dir.path("good.rsc"), out, "extra"}), 2);
    // A script that cannot be read counts as a compile error, so the code is 1 and no output
    // appears.
    EXPECT_EQ(run({dir.path("missing.rsc"), dir.path("x.cpp")}), 1);
    EXPECT_FALSE(std::filesystem::exists(dir.path("x.cpp")));
}

// ---------------------------------------------------------------------------------------
// A table carried by the running program (the fallback module of an application)

TEST(ProgramTable, TheRunningProgramsOwnTableIsTheFallback) {
    const os::Module self = os::Module::self();
    // Fatal, because the lookups below depend on the test program exporting its table. That table
    // must hold text 100 and bitmap 9001 but no text 101.
    ASSERT_NE(self.symbol(os::kResourceExport), nullptr);
    EXPECT_EQ(os::loadText(self, 100), u"Text of the running program");

    // The first module is empty, so what is found below has to come from the second, the running
    // program.
    const os::ResourceModules modules(os::Module(), os::Module::self());
    EXPECT_EQ(modules.text(100), u"Text of the running program");
    EXPECT_TRUE(modules.bitmap(9001));
    // A number found in neither module gives an empty text.
    EXPECT_TRUE(modules.text(101).empty());
}

} // namespace
} // namespace norvi::rc
