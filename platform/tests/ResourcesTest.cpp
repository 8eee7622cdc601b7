// Module loading and the resource libraries: texts, fallback, and every resource the
// editor, the export plug-in and the control panel look up by number.
#include "platform/Resources.h"

#include "TempDir.h"
#include "platform/Module.h"
#include "platform/Path.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace norvi::os {
namespace {

// Checks that modules load and that the resources inside the built libraries can be found, decoded
// and used as their callers expect. Fixture tests share three modules loaded once per suite; they
// look a resource up by kind and number, pass its bytes to a decoder and compare the result with
// tables of expected values. The fallback tests pair two modules and check which one answers. The
// damage tests shorten, alter or hand-build bytes and expect the decoders to refuse them. The
// libraries must be built first: they are sought in NORVI_BIN_DIR, or else in the bin folder
// beside the one holding this program.
std::u16string binDir() {
    // A variable that is set but empty counts as unset, so it cannot turn the folder into an empty
    // path.
    if (const char* dir = std::getenv("NORVI_BIN_DIR"); dir != nullptr && *dir != '\0') {
        return fromNative(dir);
    }
    // Tests live in build/tests, libraries in build/bin.
    return folderOf(programFolder()) + u"/bin";
}

std::u16string testsDir() {
    return programFolder();
}

// The name goes through libraryFileName, so "NORVIFACE.DLL" is opened as "norviface.so" in the
// folder. A failed load comes back as an empty Module, which the caller has to test.
Module loadFrom(const std::u16string& folder, std::u16string_view name) {
    return Module::load(folder + u"/" + libraryFileName(name));
}

// The modules are static because googletest builds a new fixture object for each test, while the
// libraries need loading only once. Tests share them and must not reset or replace them.
class ResourceLibraries : public ::testing::Test {
protected:
    // Failures are not reported here: a library that did not load leaves an empty Module behind
    // its pointer, and SetUp turns that into a test failure. The upper-case name with its
    // extension and the bare name both rely on the mapping in loadFrom.
    static void SetUpTestSuite() {
        face_ = new Module(loadFrom(binDir(), u"NORVIFACE.DLL"));
        res_ = new Module(loadFrom(binDir(), u"norvires.dll"));
        own_ = new Module(loadFrom(testsDir(), u"resourcetest"));
    }
    static void TearDownTestSuite() {
        delete face_;
        delete res_;
        delete own_;
    }
    // A fatal failure in SetUp makes googletest skip the test body, so the bodies may use all
    // three modules without testing them again.
    void SetUp() override {
        ASSERT_TRUE(*face_) << lastModuleError();
        ASSERT_TRUE(*res_) << lastModuleError();
        ASSERT_TRUE(*own_) << lastModuleError();
    }

    static Module* face_;
    static Module* res_;
    static Module* own_; // a component's own module with a table of its own
};

Module* ResourceLibraries::face_ = nullptr;
Module* ResourceLibraries::res_ = nullptr;
Module* ResourceLibraries::own_ = nullptr;

// printf conversions of a text, "%%" left out: "%d of %s" -> "ds".
std::string conversions(const std::u16string& text) {
    // Letters are collected in the order they appear, which is the order in which printf takes its
    // arguments.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') {
            continue;
        }
        // Step past the "%" so that the scan below starts at the flags, width or conversion
        // letter.
        ++i;
        // Flags, width, precision and the length letter "l" are skipped, so "%-5ld" gives just
        // "d". Other length letters are not in the list and would be taken for the conversion
        // itself.
        while (i < text.size() && std::u16string_view(u"-+ #0123456789.l").find(text[i]) !=
                                      std::u16string_view::npos) {
            ++i;
        }
        // A second "%" is literal text and adds nothing. The loop's own increment then moves past
        // it, so it is not read as the start of another conversion. A "%" at the very end of the
        // text also adds nothing.
        if (i < text.size() && text[i] != u'%') {
            out += static_cast<char>(text[i]);
        }
    }
    return out;
}

// Command 0 marks an entry that is not a button; dropping those entries leaves the real buttons in
// toolbar order, ready to compare with a plain list.
std::vector<std::uint16_t> buttons(const ToolbarResource& toolbar) {
    std::vector<std::uint16_t> out;
    for (const std::uint16_t command : toolbar.commands) {
        if (command != 0) {
            out.push_back(command);
        }
    }
    return out;
}

// Walks the tree depth first and adds to whatever the set already holds, so callers start with an
// empty one. Drop-downs contribute only the commands below them, and a command that occurs twice
// is kept once.
void collectCommands(const std::vector<MenuItem>& items, std::set<std::uint32_t>& out) {
    for (const MenuItem& item : items) {
        if (item.kind == MenuItem::Kind::Command) {
            out.insert(item.command);
        }
        collectCommands(item.items, out);
    }
}

// ---------------------------------------------------------------------------------------
// Modules

TEST(Module, LoadsByFullPathAndFindsItsOwnExport) {
    const std::u16string path = binDir() + u"/norvires.so";
    const Module module = Module::load(path);
    ASSERT_TRUE(module) << lastModuleError();
    // A successful load must leave no error text behind, so a caller never reads the reason of an
    // earlier failure.
    EXPECT_TRUE(lastModuleError().empty());
    EXPECT_FALSE(module.isProgram());
    EXPECT_EQ(module.path(), path);

    // The address of the table serves twice: it proves the export is there, and it is an address
    // inside the library from which modulePathOf and moduleFolderOf must find their way back to
    // the file.
    void* table = module.symbol(kResourceExport);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(modulePathOf(table), path);
    EXPECT_EQ(moduleFolderOf(table), binDir());
    // Exports of the libraries it depends on are not its own.
    EXPECT_EQ(module.symbol("malloc"), nullptr);
    EXPECT_EQ(module.symbol("NoSuchExport"), nullptr);
    EXPECT_EQ(module.symbol(nullptr), nullptr);
}

TEST(Module, RefusesNamesThatAreNotFullPaths) {
    // The NUL is built with a count because a literal would end at it. This name starts as a full
    // path, but a C string made from it would stop at the folder, so it has to be refused as a
    // whole.
    const std::u16string withNul = binDir() + std::u16string(1, u'\0') + u"/norvires.so";
    const std::u16string cases[] = {u"norvires.so", u"bin/norvires.so", u"./norvires.so", u"",
                                    withNul};
    for (const std::u16string& name : cases) {
        SCOPED_TRACE(toNative(name));
        EXPECT_FALSE(Module::load(name));
        EXPECT_FALSE(lastModuleError().empty());
    }
}

TEST(Module, MissingOrDamagedLibraryGivesAnEmptyModuleAndAReason) {
    test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the load below reads it.
    std::ofstream(dir.native("norviface.so")) << "not a library";
    // One path has no file behind it, the other has a file that is not a shared library; both must
    // end in the same empty state.
    for (const std::u16string& path : {dir.wide("missing.so"), dir.wide("norviface.so")}) {
        SCOPED_TRACE(toNative(path));
        const Module module = Module::load(path);
        EXPECT_FALSE(module);
        EXPECT_FALSE(lastModuleError().empty());
        EXPECT_TRUE(module.path().empty());
        EXPECT_EQ(module.symbol(kResourceExport), nullptr);
    }
}

TEST(Module, MovesAndFreesItsReference) {
    Module a = Module::load(binDir() + u"/norvires.so");
    ASSERT_TRUE(a);
    Module b = std::move(a);
    // A moved-from Module must be empty and still usable, because the move assignment below fills
    // it again.
    EXPECT_FALSE(a);
    ASSERT_TRUE(b);
    EXPECT_NE(b.symbol(kResourceExport), nullptr);
    a = std::move(b);
    EXPECT_TRUE(a);
    // After reset the object acts like one that never loaded: it tests false, and a symbol lookup
    // gives null instead of using a closed handle.
    a.reset();
    EXPECT_FALSE(a);
    EXPECT_EQ(a.symbol(kResourceExport), nullptr);
}

TEST(Module, ProgramPathFolderAndTheModuleOfAnAddress) {
    const std::u16string program = programPath();
    ASSERT_FALSE(program.empty());
    // On Linux this link names the running executable, which gives a second source for the path,
    // independent of programPath.
    EXPECT_EQ(toNative(program), std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(programFolder(), folderOf(program));

    const Module self = Module::self();
    ASSERT_TRUE(self);
    EXPECT_TRUE(self.isProgram());
    EXPECT_EQ(self.path(), program);
    // This test program carries no table, and the C library's exports are not its own
    // (unless a sanitizer's runtime, which clang links into the program, defines them).
    EXPECT_EQ(self.symbol(kResourceExport), nullptr);
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
// The two conditions are nested because a compiler without __has_feature could not parse the inner
// one if both stood on a single line.
#define NORVI_RUNTIME_IN_PROGRAM 1
#endif
#endif
#if !defined(NORVI_RUNTIME_IN_PROGRAM)
    EXPECT_EQ(self.symbol("malloc"), nullptr);
#endif

    // binDir is compiled into this test program and programPath into the platform library, so the
    // two addresses must lead to different files.
    EXPECT_EQ(modulePathOf(reinterpret_cast<const void*>(&binDir)), program);
    const std::u16string platform = modulePathOf(reinterpret_cast<const void*>(&programPath));
    EXPECT_TRUE(platform.ends_with(u"/libnorviplatform.so")) << toNative(platform);
    EXPECT_TRUE(modulePathOf(nullptr).empty());
    EXPECT_TRUE(moduleFolderOf(nullptr).empty());
}

TEST(Module, LibraryFileNames) {
    // The name is lower-cased, a ".dll" ending is replaced by ".so", a bare name gets ".so" added,
    // and a name already ending in ".so" keeps it.
    const struct {
        std::u16string_view name;
        std::u16string_view file;
    } cases[] = {
        {u"NORVIRES.DLL", u"norvires.so"},     {u"norviface", u"norviface.so"},
        {u"NorviAudio.Dll", u"norviaudio.so"}, {u"norvihost.so", u"norvihost.so"},
        {u"norvicut.dll", u"norvicut.so"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(libraryFileName(c.name), c.file) << toNative(std::u16string(c.name));
    }
}

// ---------------------------------------------------------------------------------------
// Every number the components look up

// Texts of the editor's library, with the printf conversions the editor fills in.
const struct {
    std::uint32_t id;
    // What conversions() must return for this text: "ds" stands for a number followed by a string,
    // and an empty entry for a text that takes no arguments.
    const char* format;
} kFaceTexts[] = {
    {15002, ""},   {15011, ""},   {15014, "s"},  {15019, ""},  {15020, ""},  {15046, "ds"},
    {15047, "ds"}, {15048, "ds"}, {15049, "ds"}, {15050, ""},  {15051, "s"}, {15052, "s"},
    {15055, ""},   {15066, "s"},  {15070, ""},   {15071, ""},  {15073, ""},  {15079, "s"},
    {15086, ""},   {15087, ""},   {15092, ""},   {15095, "s"}, {15117, "s"}, {15141, ""},
    {15142, ""},   {15143, ""},   {15144, ""},   {15146, ""},  {15147, ""},  {15153, ""},
    {15166, ""},   {15169, ""},   {15170, ""},   {15174, ""},  {15175, ""},  {15176, ""},
    {15177, ""},   {15178, ""},   {15180, ""},   {15181, ""},  {15182, ""},  {15211, ""},
    {15212, ""},   {15213, ""},   {15214, ""},   {15231, ""},  {15232, ""},  {15233, ""},
    {15234, ""},   {17556, ""},   {17558, "ss"}, {17559, ""},  {17560, ""},  {17567, ""},
    {17568, ""},   {17569, ""},   {17572, "d"},  {17573, "d"}, {17574, "d"}, {57682, ""},
    {57683, ""},   {57685, ""},   {57686, ""},   {57688, ""},  {57689, ""},  {57690, ""},
    {57691, ""},   {57693, ""},   {57695, ""},   {57696, ""},  {57697, ""},  {57699, ""},
    {57700, ""},   {57701, ""},   {57702, ""},   {57703, ""},
};

// Texts of the export plug-in's and the control panel's library.
const struct {
    // Numbers belong to one library only: 15181 is listed in both tables, without conversions in
    // the editor's library and with two numbers in this one.
    std::uint32_t id;
    const char* format;
} kResTexts[] = {
    {15181, "dd"}, {15182, ""},   {15183, "dd"}, {15184, "dd"}, {15185, "dd"},
    {15186, "dd"}, {15187, "dd"}, {15188, "dd"}, {15189, "dd"}, {15190, "dd"},
    {15191, "d"},  {15192, "d"},  {15217, ""},   {14101, ""},   {17566, ""},
};

// Numbers are separate for each kind of resource, so 129 and 203 name a bitmap here and a toolbar
// in a later test.
const std::uint32_t kFaceBitmaps[] = {129,  203,  204,  206,  208,  211,  212,  213,
                                      214,  217,  220,  8110, 8125, 8126, 8127, 8128,
                                      8129, 8130, 8131, 8132, 8134, 8135};
const std::uint32_t kFaceIcons[] = {128, 1753, 2299, 2300};
const std::uint32_t kFaceMenus[] = {2102, 2106, 2108};
const std::uint32_t kResIcons[] = {202, 271};

// Commands of the main window that its menus and shortcuts send.
const std::set<std::uint32_t> kMainCommands = {2110,  2112,  2113,  2114,  2115,  2117, 2118, 2119,
                                               2120,  2121,  2124,  2131,  2140,  2141, 2142, 2144,
                                               2145,  2150,  2151,  2153,  2154,  2156, 2262, 32773,
                                               32775, 32776, 32777, 32792, 32795, 32796};

TEST_F(ResourceLibraries, EveryTextIsPresentWithTheConversionsItsUserFillsIn) {
    for (const auto& t : kFaceTexts) {
        SCOPED_TRACE("norviface text " + std::to_string(t.id));
        const std::u16string text = loadText(*face_, t.id);
        // loadText gives an empty string both for a missing text and for one stored empty, so this
        // check rules out both.
        EXPECT_FALSE(text.empty());
        // A translated or edited text must keep the same conversions in the same order. Swapping
        // "%d" and "%s" would make the caller's printf read a number as a string pointer.
        EXPECT_EQ(conversions(text), t.format) << toNative(text);
    }
    for (const auto& t : kResTexts) {
        SCOPED_TRACE("norvires text " + std::to_string(t.id));
        const std::u16string text = loadText(*res_, t.id);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(conversions(text), t.format) << toNative(text);
    }
}

TEST_F(ResourceLibraries, TextsWhoseContentTheirUsersTest) {
    // The size line is a label up to the first "%", then the value's format.
    const std::u16string size = loadText(*face_, 17558);
    EXPECT_GT(size.find(u'%'), 0u);
    // The narration panel keeps Western fonts when this text holds "Record".
    EXPECT_NE(loadText(*face_, 15153).find(u"Record"), std::u16string::npos);
    // The About box opens these as links.
    for (const std::uint32_t id : {17568u, 57701u, 57702u}) {
        EXPECT_TRUE(loadText(*face_, id).starts_with(u"https://")) << id;
    }
}

TEST_F(ResourceLibraries, EveryBitmapIconAndMenuIsPresent) {
    for (const std::uint32_t id : kFaceBitmaps) {
        const ResourceData data = findResource(*face_, ResourceType::Bitmap, id);
        // Presence is a fatal check and decoding is not, so a missing number stops the test while
        // undecodable bitmaps are all listed in one run.
        ASSERT_TRUE(data) << "bitmap " << id;
        EXPECT_TRUE(decodeBitmapInfo(data.bytes())) << "bitmap " << id;
    }
    for (const std::uint32_t id : kFaceIcons) {
        const ResourceData data = findResource(*face_, ResourceType::Icon, id);
        ASSERT_TRUE(data) << "icon " << id;
        EXPECT_TRUE(decodeIcon(data.bytes())) << "icon " << id;
    }
    for (const std::uint32_t id : kFaceMenus) {
        const ResourceData data = findResource(*face_, ResourceType::Menu, id);
        ASSERT_TRUE(data) << "menu " << id;
        EXPECT_TRUE(decodeMenu(data.bytes())) << "menu " << id;
    }
    EXPECT_TRUE(findResource(*face_, ResourceType::Accelerator, 128));
    for (const std::uint32_t id : kResIcons) {
        const ResourceData data = findResource(*res_, ResourceType::Icon, id);
        ASSERT_TRUE(data) << "icon " << id;
        EXPECT_TRUE(decodeIcon(data.bytes())) << "icon " << id;
    }
    // Kinds and numbers are told apart.
    EXPECT_FALSE(findResource(*face_, ResourceType::Icon, 129));
    EXPECT_FALSE(findResource(*face_, ResourceType::Text, 99999));
    // Text 15002 exists in the editor's library, so finding it here would mean the lookup had
    // strayed into another module's table.
    EXPECT_FALSE(findResource(*res_, ResourceType::Text, 15002));
}

TEST_F(ResourceLibraries, ToolbarsDecodeWithTheirButtonsAndOneImagePerButton) {
    const struct {
        std::uint32_t id;
        // The expected commands in toolbar order, with the zero entries left out.
        std::vector<std::uint16_t> buttons;
    } cases[] = {
        {129, {2110, 2112, 2117, 2118, 2119, 2154, 2262}},
        {203, {2141, 2142, 32796, 32773, 32777, 32775, 32776}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("toolbar " + std::to_string(c.id));
        const ResourceData data = findResource(*face_, ResourceType::Toolbar, c.id);
        ASSERT_TRUE(data);
        const auto toolbar = decodeToolbar(data.bytes());
        ASSERT_TRUE(toolbar);
        EXPECT_EQ(toolbar->version, 1);
        // The layout is an 8-byte header followed by two bytes per entry, zero entries included.
        // Seven buttons with two gaps would take 8 + 2 * 9 = 26 bytes, and the equality leaves no
        // room for trailing bytes.
        EXPECT_EQ(data.size, 8 + 2 * toolbar->commands.size());
        EXPECT_EQ(buttons(*toolbar), c.buttons);
        EXPECT_EQ(toolbar->buttonCount(), c.buttons.size());
        EXPECT_GT(toolbar->width, 0);
        EXPECT_GT(toolbar->height, 0);

        const auto bitmap =
            decodeBitmapInfo(findResource(*face_, ResourceType::Bitmap, c.id).bytes());
        ASSERT_TRUE(bitmap);
        // The bitmap is one row of images, one per button and none for a gap. With seven buttons
        // of width 16 it would be 112 pixels wide; an extra or missing image would shift the
        // pictures of the buttons after it.
        EXPECT_EQ(bitmap->width, toolbar->width * static_cast<int>(c.buttons.size()));
        EXPECT_EQ(bitmap->height, toolbar->height);

        // Each button's tooltip is the text numbered by its command.
        for (const std::uint16_t command : c.buttons) {
            EXPECT_FALSE(loadText(*face_, command).empty()) << "tooltip " << command;
        }
    }
}

TEST_F(ResourceLibraries, BitmapAndIconSizesTheirUsersDrawWith) {
    const struct {
        std::uint32_t id;
        int width;
        int height;
    } bitmaps[] = {{204, 16, 16}, {206, 16, 16}, {208, 16, 16}, {220, 11, 133}};
    for (const auto& b : bitmaps) {
        const auto info =
            decodeBitmapInfo(findResource(*face_, ResourceType::Bitmap, b.id).bytes());
        ASSERT_TRUE(info) << b.id;
        EXPECT_EQ(info->width, b.width) << b.id;
        EXPECT_EQ(info->height, b.height) << b.id;
    }
    // The narration panel's button strips: 18 pixels high, all states the same size.
    const auto normal = decodeBitmapInfo(findResource(*face_, ResourceType::Bitmap, 8128).bytes());
    ASSERT_TRUE(normal);
    EXPECT_EQ(normal->height, 18);
    for (const std::uint32_t id : {8125u, 8126u, 8127u, 8129u}) {
        const auto state = decodeBitmapInfo(findResource(*face_, ResourceType::Bitmap, id).bytes());
        ASSERT_TRUE(state) << id;
        EXPECT_EQ(state->width, normal->width) << id;
        EXPECT_EQ(state->height, normal->height) << id;
    }
    // Window icons come in the large and the small size; painted ones in the size drawn.
    const struct {
        const Module* module;
        std::uint32_t id;
        // The sizes that must be there. An icon may hold further sizes without failing the test.
        std::set<int> sides;
    } icons[] = {{face_, 128, {16, 32}}, {face_, 2299, {16, 32}}, {face_, 1753, {32}},
                 {face_, 2300, {16}},    {res_, 202, {32}},       {res_, 271, {16}}};
    for (const auto& i : icons) {
        const auto images = decodeIcon(findResource(*i.module, ResourceType::Icon, i.id).bytes());
        ASSERT_TRUE(images) << i.id;
        std::set<int> sides;
        for (const IconImage& image : *images) {
            // Images must be square, which is why a single side length is enough to describe each
            // one in the set.
            EXPECT_EQ(image.width, image.height) << i.id;
            sides.insert(image.width);
        }
        for (const int side : i.sides) {
            EXPECT_TRUE(sides.count(side)) << "icon " << i.id << " lacks " << side;
        }
    }
}

TEST_F(ResourceLibraries, MenusSendTheMainWindowsCommands) {
    const auto bar = decodeMenu(findResource(*face_, ResourceType::Menu, 2102).bytes());
    ASSERT_TRUE(bar);
    // The main window enables items by drop-down position: file, edit, two timeline
    // drop-downs, help.
    ASSERT_EQ(bar->size(), 5u);
    for (const MenuItem& dropDown : *bar) {
        EXPECT_EQ(dropDown.kind, MenuItem::Kind::Popup);
        EXPECT_FALSE(dropDown.text.empty());
    }
    // The two timeline drop-downs at positions 2 and 3 have no list of their own; their commands
    // are covered only by the comparison of the whole bar further down.
    const struct {
        std::size_t position;
        std::vector<std::uint32_t> commands;
    } positions[] = {{0, {2112, 2113, 32795, 2262, 2153}}, {1, {2115}}, {4, {2150}}};
    for (const auto& p : positions) {
        std::set<std::uint32_t> found;
        collectCommands((*bar)[p.position].items, found);
        for (const std::uint32_t command : p.commands) {
            EXPECT_TRUE(found.count(command)) << command << " not in drop-down " << p.position;
        }
    }
    std::set<std::uint32_t> all;
    collectCommands(*bar, all);
    // Equality works in both directions: a menu command absent from kMainCommands fails, and so
    // does a listed command that the bar no longer sends. Adding a menu item therefore means
    // extending that set.
    EXPECT_EQ(all, kMainCommands);

    // Context menus: their first drop-down is shown.
    for (const std::uint32_t id : {2106u, 2108u}) {
        const auto menu = decodeMenu(findResource(*face_, ResourceType::Menu, id).bytes());
        ASSERT_TRUE(menu);
        // Fatal, because front() on an empty vector is undefined.
        ASSERT_FALSE(menu->empty());
        ASSERT_EQ(menu->front().kind, MenuItem::Kind::Popup) << id;
        EXPECT_FALSE(menu->front().items.empty()) << id;
    }
    std::set<std::uint32_t> item;
    // The loop above has already decoded both context menus and ended the test on a failure, so
    // the results can be used directly here.
    collectCommands(
        decodeMenu(findResource(*face_, ResourceType::Menu, 2106).bytes())->front().items, item);
    // These two commands are not in kMainCommands, so this menu is not held to that set as the
    // next one is.
    EXPECT_TRUE(item.count(2126) && item.count(2157));
    std::set<std::uint32_t> rows;
    collectCommands(
        decodeMenu(findResource(*face_, ResourceType::Menu, 2108).bytes())->front().items, rows);
    EXPECT_TRUE(rows.count(2142)); // its text follows the pause state
    for (const std::uint32_t command : rows) {
        EXPECT_TRUE(kMainCommands.count(command)) << command;
    }
}

TEST_F(ResourceLibraries, ShortcutsSendMainWindowCommandsOnceEach) {
    const auto table =
        decodeAccelerators(findResource(*face_, ResourceType::Accelerator, 128).bytes());
    ASSERT_TRUE(table);
    ASSERT_FALSE(table->empty());
    std::set<std::string> sequences;
    bool open = false;
    for (const Accelerator& a : *table) {
        SCOPED_TRACE(a.sequence());
        EXPECT_TRUE(kMainCommands.count(a.command));
        // insert reports false for a sequence already seen, so two shortcuts on the same keys
        // fail. Two different sequences for one command are allowed.
        EXPECT_TRUE(sequences.insert(a.sequence()).second);
        // The main window acts on these keys itself; a shortcut would act twice.
        for (const char* own : {"Left", "Right", "Home", "End"}) {
            EXPECT_NE(a.key, own);
        }
        // Collected over the whole table, since the position of this shortcut does not matter,
        // only that it exists.
        open |= a.sequence() == "Ctrl+O" && a.command == 2110;
    }
    EXPECT_TRUE(open);
}

// ---------------------------------------------------------------------------------------
// Texts and the fallback rule

TEST_F(ResourceLibraries, LibraryFirstThenTheComponentsOwnModule) {
    // Fresh loads are handed over here, leaving the fixture's modules in place for comparison.
    const ResourceModules modules(loadFrom(binDir(), u"norviface"),
                                  loadFrom(testsDir(), u"resourcetest"));
    ASSERT_TRUE(modules.library());
    // Addresses are compared: the call must return the library held by this object, not another
    // module for the same file.
    EXPECT_EQ(&modules.resourceModule(), &modules.library());

    EXPECT_EQ(modules.text(15002), loadText(*face_, 15002));
    // Both modules have a text 15002; the component's own one reads "Fallback title" and must stay
    // hidden while the library has an answer.
    EXPECT_NE(modules.text(15002), u"Fallback title");
    EXPECT_EQ(modules.text(100), u"Own text of the component");
    EXPECT_TRUE(modules.text(99999).empty());

    // The data pointers are compared, not the contents. Loading the same file twice in one process
    // shares a single mapping, so equal pointers show which module the bitmap came from.
    EXPECT_EQ(modules.bitmap(204).data, findResource(*face_, ResourceType::Bitmap, 204).data);
    EXPECT_EQ(modules.bitmap(9001).data, findResource(*own_, ResourceType::Bitmap, 9001).data);
    EXPECT_FALSE(modules.bitmap(9999));
    // Other kinds come from the library alone.
    EXPECT_TRUE(modules.find(ResourceType::Menu, 2102));
    // The component's module does hold icon 9002 and dialog 9100, as other tests show, so these
    // misses prove that find() does not fall back as text() and bitmap() do.
    EXPECT_FALSE(modules.find(ResourceType::Icon, 9002));
    EXPECT_FALSE(modules.find(ResourceType::Dialog, 9100));
}

TEST_F(ResourceLibraries, WithoutTheLibraryEverythingComesFromTheOwnModule) {
    test::TempDir empty;
    ASSERT_TRUE(empty.ok());
    // The folder is empty, so this load fails and the component's module has to take the library's
    // place.
    const ResourceModules modules(loadFrom(fromNative(empty.path()), u"norviface"),
                                  loadFrom(testsDir(), u"resourcetest"));
    ASSERT_FALSE(modules.library());
    EXPECT_EQ(&modules.resourceModule(), &modules.fallback());

    EXPECT_EQ(modules.text(15002), u"Fallback title");
    EXPECT_EQ(modules.text(100), u"Own text of the component");
    // This text is in the editor's library only, so with that library gone the result is empty.
    EXPECT_TRUE(modules.text(57682).empty());
    EXPECT_TRUE(modules.bitmap(9001));
    // The same icon was not found while the library was loaded; now the component's module is the
    // one find() searches.
    EXPECT_TRUE(modules.find(ResourceType::Icon, 9002));
    EXPECT_FALSE(modules.find(ResourceType::Menu, 2102));
}

TEST_F(ResourceLibraries, AnEmptyTextCountsAsMissing) {
    const ResourceData stored = findResource(*own_, ResourceType::Text, 15011);
    // An entry of size 0 still counts as found, so presence must be judged by the resource itself
    // and not by its size. Only the text functions treat it as missing.
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored.size, 0u);
    EXPECT_TRUE(loadText(*own_, 15011).empty());

    // The test component as library, the editor's library behind it.
    const ResourceModules modules(loadFrom(testsDir(), u"resourcetest"),
                                  loadFrom(binDir(), u"norviface"));
    // The first module has an entry for 15011, but an empty one; the search must go on to the
    // second module instead of stopping at the hit.
    EXPECT_EQ(modules.text(15011), loadText(*face_, 15011));
    EXPECT_FALSE(modules.text(15011).empty());
}

TEST(ResourceModulesAlone, NothingLoadedOrAProgramWithoutTableGivesNothing) {
    const ResourceModules none;
    EXPECT_TRUE(none.text(15002).empty());
    EXPECT_FALSE(none.bitmap(204));
    EXPECT_FALSE(none.find(ResourceType::Menu, 2102));

    // With an empty library the program itself is the fallback. It exports no resource table, so
    // lookups must come back empty rather than fail.
    const ResourceModules program(Module(), Module::self());
    EXPECT_TRUE(program.text(15002).empty());
    EXPECT_FALSE(program.bitmap(204));
}

TEST_F(ResourceLibraries, TextsAreUtf16AndCutToTheCallersBuffer) {
    EXPECT_EQ(loadText(*own_, 102), u"Grüße 😀");

    const struct {
        std::uint32_t id;
        // Counted in UTF-16 units with room for a terminating zero, so 128 leaves 127 for text,
        // and both 1 and 0 leave nothing.
        std::size_t buffer;
        std::size_t length;
    } cases[] = {
        {101, kTextBuffer, 259},
        {101, 128, 127},
        {101, 1, 0},
        {101, 0, 0},
        {103, 7, 6}, // "abcd" and a surrogate pair fit
        {103, 6, 4}, // the pair would be cut: it goes as a whole
        {103, 5, 4},
    };
    // Text 101 is longer than the buffers tried below, so each of its cases really cuts it.
    const std::u16string whole = loadText(*own_, 101, 1000);
    ASSERT_EQ(whole.size(), 300u);
    for (const auto& c : cases) {
        SCOPED_TRACE("text " + std::to_string(c.id) + " buffer " + std::to_string(c.buffer));
        const std::u16string text = loadText(*own_, c.id, c.buffer);
        EXPECT_EQ(text.size(), c.length);
        const std::u16string full = loadText(*own_, c.id, 1000);
        // A cut text must be an exact beginning of the whole one, not merely have the right
        // length.
        EXPECT_EQ(text, full.substr(0, c.length));
    }
}

TEST_F(ResourceLibraries, DialogTemplatesAreDesignerDocuments) {
    const ResourceData ui = findResource(*own_, ResourceType::Dialog, 9100);
    ASSERT_TRUE(ui);
    // Built with an explicit length because the resource is a run of bytes with no promise of a
    // terminating zero.
    const std::string text(reinterpret_cast<const char*>(ui.data), ui.size);
    EXPECT_TRUE(text.starts_with("<?xml"));
    EXPECT_NE(text.find("<ui version=\"4.0\">"), std::string::npos);
    EXPECT_NE(text.find("<class>TestDialog</class>"), std::string::npos);
    // Checking the very end shows that the stored size covers the whole document and adds no
    // padding.
    EXPECT_TRUE(text.ends_with("</ui>\n"));
}

TEST_F(ResourceLibraries, NestedMenusKeepTheirItems) {
    const auto menu = decodeMenu(findResource(*own_, ResourceType::Menu, 9200).bytes());
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->size(), 2u);
    const MenuItem& outer = (*menu)[0];
    EXPECT_EQ(outer.text, u"&Outer");
    ASSERT_EQ(outer.items.size(), 3u);
    EXPECT_EQ(outer.items[0].kind, MenuItem::Kind::Command);
    EXPECT_EQ(outer.items[0].command, 1u);
    // The label and the shortcut shown beside it are one string split by a tab, and the decoder
    // must leave both the tab and the "&" in place.
    EXPECT_EQ(outer.items[0].text, u"&One\tCtrl+1");
    EXPECT_EQ(outer.items[1].kind, MenuItem::Kind::Separator);
    ASSERT_EQ(outer.items[2].kind, MenuItem::Kind::Popup);
    ASSERT_EQ(outer.items[2].items.size(), 1u);
    EXPECT_EQ(outer.items[2].items[0].command, 2u);
    EXPECT_EQ((*menu)[1].command, 3u);
}

// ---------------------------------------------------------------------------------------
// Damaged resources

TEST_F(ResourceLibraries, EveryShortenedResourceIsRefused) {
    const struct {
        ResourceType type;
        std::uint32_t id;
        // The decoders return different types, so each is wrapped in a lambda that reduces the
        // result to success or failure. The lambdas capture nothing and so convert to this plain
        // function pointer.
        bool (*decodes)(std::span<const std::uint8_t>);
    } cases[] = {
        {ResourceType::Menu, 2102, [](auto b) { return decodeMenu(b).has_value(); }},
        {ResourceType::Accelerator, 128, [](auto b) { return decodeAccelerators(b).has_value(); }},
        {ResourceType::Toolbar, 203, [](auto b) { return decodeToolbar(b).has_value(); }},
        {ResourceType::Bitmap, 203, [](auto b) { return decodeBitmapInfo(b).has_value(); }},
        {ResourceType::Icon, 128, [](auto b) { return decodeIcon(b).has_value(); }},
    };
    for (const auto& c : cases) {
        const auto bytes = findResource(*face_, c.type, c.id).bytes();
        // The complete resource must decode first; otherwise the refusals below would prove
        // nothing about the cut.
        ASSERT_TRUE(c.decodes(bytes)) << c.id;
        // Tries each length from 0 up to one byte short, so a cut may fall inside a header, a
        // count, a text or the last pixel row.
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            ASSERT_FALSE(c.decodes(bytes.first(n))) << "resource " << c.id << " cut to " << n;
        }
    }
}

TEST(ResourceDecoding, DamagedLayoutsAreRefused) {
    using Bytes = std::vector<std::uint8_t>;
    // One command item "A" with command 7, as the menu layout writes it.
    const Bytes item = {0, 0, 7, 0, 0, 0, 1, 0, 'A'};
    // Only the low bytes of version and count are written and the high bytes are fixed at 0, so
    // both must stay below 256.
    auto menu = [](std::uint16_t version, const Bytes& items, std::uint16_t count) {
        Bytes b = {static_cast<std::uint8_t>(version), 0, static_cast<std::uint8_t>(count), 0};
        for (const std::uint8_t byte : items) {
            b.push_back(byte);
        }
        return b;
    };
    EXPECT_TRUE(decodeMenu(menu(1, item, 1)));
    EXPECT_FALSE(decodeMenu(menu(2, item, 1))); // unknown version
    EXPECT_FALSE(decodeMenu(menu(1, item, 2))); // count beyond the items
    Bytes extra = menu(1, item, 1);
    extra.push_back(0);
    EXPECT_FALSE(decodeMenu(extra)); // bytes left over
    Bytes kind = item;
    kind[0] = 3;
    EXPECT_FALSE(decodeMenu(menu(1, kind, 1))); // unknown kind

    // Drop-downs nested to a depth: each level is one drop-down holding the next.
    auto nested = [&](int depth) {
        Bytes b = {1, 0};
        // A level adds a count of 1 and a drop-down of kind 2 with an empty text; the closing zero
        // count is the innermost, empty list. Depth 1 is therefore just the version and a zero
        // count, and depth 3 holds two drop-downs.
        for (int i = 1; i < depth; ++i) {
            b.insert(b.end(), {1, 0, 2, 0, 0, 0, 0, 0, 0, 0});
        }
        b.insert(b.end(), {0, 0});
        return b;
    };
    // The limit itself is still accepted and one level more is refused, which pins the exact
    // boundary of the decoder's recursion.
    EXPECT_TRUE(decodeMenu(nested(kMaxMenuDepth)));
    EXPECT_FALSE(decodeMenu(nested(kMaxMenuDepth + 1)));

    EXPECT_TRUE(decodeAccelerators(Bytes{1, 0, 1, 0, 2, 1, 7, 0, 0, 0, 'A'}));
    // The key length is 0 and the name is left out to match, so the layout is consistent and only
    // the empty key can be the reason for refusal.
    EXPECT_FALSE(decodeAccelerators(Bytes{1, 0, 1, 0, 2, 0, 7, 0, 0, 0}));      // no key name
    EXPECT_FALSE(decodeAccelerators(Bytes{2, 0, 1, 0, 2, 1, 7, 0, 0, 0, 'A'})); // version

    // A bitmap whose header promises more rows than it holds.
    const Module face = Module::load(binDir() + u"/norviface.so");
    ASSERT_TRUE(face);
    const auto real = findResource(face, ResourceType::Bitmap, 204).bytes();
    // The changes are made on a copy, because the found bytes belong to the loaded library.
    Bytes bitmap(real.begin(), real.end());
    ASSERT_TRUE(decodeBitmapInfo(bitmap));
    // In a bitmap file the height starts at byte 22, low byte first: 14 bytes of file header and 8
    // into the next. The pixel data still ends after 16 rows.
    bitmap[22] = 17; // height 16 -> 17
    EXPECT_FALSE(decodeBitmapInfo(bitmap));
    // Each change is undone before the next, so that every refusal has a single cause.
    bitmap[22] = 16;
    bitmap[30] = 1; // compressed
    EXPECT_FALSE(decodeBitmapInfo(bitmap));
    bitmap[30] = 0;
    // Breaks the "BM" signature that opens a bitmap file.
    bitmap[0] = 'X';
    EXPECT_FALSE(decodeBitmapInfo(bitmap));

    // An icon whose directory points past its bytes, or holds no image.
    const auto icon = findResource(face, ResourceType::Icon, 128).bytes();
    Bytes damaged(icon.begin(), icon.end());
    // An icon file has a 6-byte header and then the entries, with the image offset 12 bytes into
    // an entry. Setting its highest byte to 0x7F gives an offset of at least 0x7F000000, about 2
    // GB, far past the end.
    damaged[6 + 12 + 3] = 0x7F; // offset of the first image
    EXPECT_FALSE(decodeIcon(damaged));
    // A valid icon header whose image count is 0.
    EXPECT_FALSE(decodeIcon(Bytes{0, 0, 1, 0, 0, 0}));
}

} // namespace
} // namespace norvi::os
