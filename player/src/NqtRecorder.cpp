/*
 * Supplies a recorder that does no work. FillOps puts the object's own pointer in slot 0 and small
 * free functions in slots 1 to 19; these touch no state and return nothing, a fixed 0, or a 0 or 1
 * that depends on whether a recorder was passed and, in one case, on a value.
 */
#include "NqtRecorder.h"

namespace norvi::nqt {

namespace {

void nothing0(void*) {}
void nothing1(void*, std::uintptr_t) {}
std::int32_t zero0(void*) {
    return 0;
}
std::int32_t zero1(void*, std::uintptr_t) {
    return 0;
}
std::int32_t zero2(void*, std::uintptr_t, std::uintptr_t) {
    return 0;
}
std::int32_t zero5(void*, std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t,
                   std::uintptr_t) {
    return 0;
}
// 1 only for a recorder asked with 0.
std::int32_t isZeroValue(void* recorder, std::uintptr_t v) {
    return recorder != nullptr && v == 0 ? 1 : 0;
}
// 1 only without a recorder.
std::int32_t noRecorder(void* recorder, std::uintptr_t) {
    return recorder == nullptr ? 1 : 0;
}

// The table holds untyped pointers, so the signature is lost here. A caller must cast a slot back
// to the Recorder...Fn type that the header lists for its number.
template <typename F> void* entry(F f) {
    return reinterpret_cast<void*>(f);
}

} // namespace

void CNqtRecorder::FillOps(CNqtRecorder* recorder, NqtRecorderOps* ops) {
    ops->entry[0] = recorder;
    ops->entry[1] = entry(&zero2);
    ops->entry[2] = entry(&nothing1);
    ops->entry[3] = entry(&nothing0);
    ops->entry[4] = entry(&nothing0);
    ops->entry[5] = entry(&nothing0);
    ops->entry[6] = entry(&nothing1);
    ops->entry[7] = entry(&zero1);
    ops->entry[8] = entry(&isZeroValue);
    ops->entry[9] = entry(&zero1);
    ops->entry[10] = entry(&zero0);
    ops->entry[11] = entry(&zero1);
    ops->entry[12] = entry(&nothing1);
    ops->entry[13] = entry(&noRecorder);
    ops->entry[14] = entry(&nothing1);
    ops->entry[15] = entry(&zero0);
    ops->entry[16] = entry(&nothing0);
    ops->entry[17] = entry(&zero0);
    ops->entry[18] = entry(&zero5);
    ops->entry[19] = entry(&noRecorder);
}

} // namespace norvi::nqt
