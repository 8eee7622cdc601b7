// The library's one export: a profile manager over the standard codecs.
#include "wmruntime/CodecTable.h"

extern "C" __attribute__((visibility("default"))) norvi::wm::HResult
WMCreateProfileManager(norvi::wm::IWMProfileManager** manager) {
    static const norvi::wm::RuntimeConfig config{norvi::wm::standardCodecs(), {}};
    return norvi::wm::createProfileManager(config, manager);
}
