// A converter library that fails the step the test names in NORVI_TEST_MEDIA_FAIL
// ("instance", "converter", "init", "setup"; anything else fails nothing) and logs the calls
// it gets, readable through its export TestMediaLog. Without a failure its set-up reports a
// 320 x 200 picture and its run writes nothing and returns 0.
#include "export/MediaConverter.h"

#include <cstdlib>
#include <string>

namespace {

using namespace norvi::exporter;

std::string callLog;

std::string failing() {
    const char* f = std::getenv("NORVI_TEST_MEDIA_FAIL");
    return f != nullptr ? f : "";
}

std::string narrow(const char16_t* s) {
    if (s == nullptr) {
        return "(null)";
    }
    std::string out;
    for (; *s != 0; ++s) {
        out += static_cast<char>(*s < 128 ? *s : '?');
    }
    return out;
}

class Converter final : public IMDConverter {
public:
    std::int32_t Initialise(void* hostWindow, IMediaSink* sink) override {
        callLog += std::string("Initialise:") + (hostWindow != nullptr ? "window" : "none") + ";";
        sink_ = sink;
        return failing() == "init" ? 7 : 0;
    }
    std::int32_t Run(std::int32_t flags) override {
        callLog += "Run:" + std::to_string(flags) + ";";
        return 0;
    }
    std::int32_t SetUp(IMediaSink* sink, const char16_t* input, const char16_t* output,
                       std::int32_t mode) override {
        callLog +=
            "SetUp:" + narrow(input) + ":" + narrow(output) + ":" + std::to_string(mode) + ";";
        if (failing() == "setup") {
            return kInputFailed;
        }
        sink->OnVideoFormat(320, 200, 24, 0, 0, 0);
        return 0;
    }
    std::int32_t SetInput(const char16_t* input) override {
        callLog += "SetInput:" + narrow(input) + ";";
        return 0;
    }
    std::int32_t Cancel() override {
        callLog += "Cancel;";
        return 0;
    }
    const char* GetProblem() override { return ""; }

private:
    IMediaSink* sink_ = nullptr;
};

class Control final : public IMDControl {
public:
    std::int32_t GetObject(std::int32_t kind, void** object) override {
        if (failing() == "converter" || kind != kConverterObject) {
            return 1;
        }
        *object = static_cast<IMDConverter*>(&converter_);
        return 0;
    }
    Converter converter_;
};

} // namespace

extern "C" __attribute__((visibility("default"))) IMDControl* MDNewInstance(void*, const MDRect*) {
    callLog += "MDNewInstance;";
    if (failing() == "instance") {
        return nullptr;
    }
    return new Control();
}

extern "C" __attribute__((visibility("default"))) void MDDeleteInstance(IMDControl* control) {
    callLog += "MDDeleteInstance;";
    delete static_cast<Control*>(control);
}

// The calls so far; cleared by the call.
extern "C" __attribute__((visibility("default"))) const char* TestMediaLog() {
    static std::string last;
    last = callLog;
    callLog.clear();
    return last.c_str();
}
