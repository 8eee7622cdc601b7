/*
 * Supplies the dialog tests with a Qt application, the resource library and ready-made segment
 * records. Tests call ensureApplication before making widgets; faceModules loads the library on
 * first use and hands out the same object afterwards.
 */
#include "DialogsTestSupport.h"

#include "SegmentName.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "testsupport/QtTestApp.h"

#include <QApplication>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

namespace norvi::editor::test {

void ensureApplication() {
    norvi::test::qtTestApp("editordialogs_tests");
}

const os::ResourceModules& faceModules() {
    static const os::ResourceModules modules = [] {
        const char* bin = std::getenv("NORVI_BIN_DIR");
        // EXPECT does not end the lambda, so a null bin still reaches the path below and is
        // replaced by an empty string there.
        EXPECT_NE(bin, nullptr) << "NORVI_BIN_DIR is not set";
        os::Module module =
            os::Module::load(os::fromNative(std::string(bin ? bin : "") + "/norviface.so"));
        EXPECT_TRUE(module) << os::lastModuleError();
        return os::ResourceModules(std::move(module), os::Module());
    }();
    return modules;
}

std::vector<std::uint32_t> MessageLog::ids() const {
    std::vector<std::uint32_t> result;
    for (const Message& message : messages)
        result.push_back(message.id);
    return result;
}

SegmentRecord makeRecord(std::uint32_t start, std::uint32_t end, const QString& name,
                         std::uint32_t version, std::uint8_t kind) {
    SegmentRecord record;
    record.start = start;
    record.end = end;
    record.kind = kind;
    // An empty name skips storing, leaving the name fields as SegmentRecord initialises them.
    if (!name.isEmpty())
        storeSegmentName(record, name, version);
    return record;
}

} // namespace norvi::editor::test
