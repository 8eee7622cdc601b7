// An export plug-in for the editor's tests: the seven exports, each call written to the
// log file named by NORVI_TEST_EXPORT_LOG, the results chosen by the test through
//   NORVI_TEST_EXPORT_NEW      "null": ATNewInstance gives no instance
//   NORVI_TEST_EXPORT_PREPARE  ATPrepare's result (default 0)
//   NORVI_TEST_EXPORT_RUN      AtRun's result (default 0; with 0 the output file is written)
// Built once more without AtRun (NORVI_TEST_WITHOUT_RUN) as a plug-in that lacks an export.
// TestExportSetRunHook lets a test that holds the library look around while AtRun runs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Instance {
    std::u16string input, output;
    std::uintptr_t parent = 0;
};

void (*runHook)(void*) = nullptr;
void* runHookContext = nullptr;

std::string narrow(const char16_t* s) {
    std::string out;
    for (; s && *s; ++s)
        out += *s < 0x80 ? char(*s) : '?';
    return out;
}

void log(const std::string& line) {
    const char* path = std::getenv("NORVI_TEST_EXPORT_LOG");
    if (!path)
        return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

int envNumber(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : 0;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void* ATNewInstance(std::int32_t reserved) {
    log("ATNewInstance " + std::to_string(reserved));
    const char* mode = std::getenv("NORVI_TEST_EXPORT_NEW");
    if (mode && std::strcmp(mode, "null") == 0)
        return nullptr;
    return new Instance;
}

__attribute__((visibility("default"))) void ATDeleteInstance(void* handle) {
    log(handle ? "ATDeleteInstance" : "ATDeleteInstance null");
    delete static_cast<Instance*>(handle);
}

__attribute__((visibility("default"))) std::int32_t ATSetInPutFile(void* handle,
                                                                   const char16_t* path) {
    log("ATSetInPutFile " + narrow(path));
    if (handle)
        static_cast<Instance*>(handle)->input = path ? path : u"";
    return 0;
}

__attribute__((visibility("default"))) std::int32_t ATSetOutPutFile(void* handle,
                                                                    const char16_t* path) {
    log("ATSetOutPutFile " + narrow(path));
    if (handle)
        static_cast<Instance*>(handle)->output = path ? path : u"";
    return 0;
}

__attribute__((visibility("default"))) std::int32_t ATSetParent(void* handle,
                                                                std::uintptr_t window) {
    log("ATSetParent " + std::to_string(window));
    if (handle)
        static_cast<Instance*>(handle)->parent = window;
    return 0;
}

__attribute__((visibility("default"))) std::int32_t ATPrepare(void*, std::int32_t reserved) {
    log("ATPrepare " + std::to_string(reserved));
    return envNumber("NORVI_TEST_EXPORT_PREPARE");
}

#ifndef NORVI_TEST_WITHOUT_RUN
__attribute__((visibility("default"))) std::int32_t AtRun(void* handle) {
    log("AtRun");
    if (runHook)
        runHook(runHookContext);
    const int result = envNumber("NORVI_TEST_EXPORT_RUN");
    if (result == 0 && handle) {
        if (FILE* f =
                std::fopen(narrow(static_cast<Instance*>(handle)->output.c_str()).c_str(), "w")) {
            std::fputs("exported", f);
            std::fclose(f);
        }
    }
    return result;
}
#endif

__attribute__((visibility("default"))) void TestExportSetRunHook(void (*hook)(void*),
                                                                 void* context) {
    runHook = hook;
    runHookContext = context;
}
}
