// What the dialog tests share: the application, the real resource library, records and a
// message sink that records instead of showing a box.
#pragma once

#include "DialogSupport.h"
#include "engine/SegmentRecord.h"
#include "platform/Resources.h"

#include <QString>
#include <string>
#include <vector>

namespace norvi::editor::test {

void ensureApplication();
const os::ResourceModules& faceModules();

struct Message {
    std::uint32_t id;
    QString text;
};

class MessageLog {
public:
    MessageSink sink() {
        return [this](std::uint32_t id, const QString& text) { messages.push_back({id, text}); };
    }
    std::vector<std::uint32_t> ids() const;
    std::vector<Message> messages;
};

// A record named as the dialogs store names for that recording version.
SegmentRecord makeRecord(std::uint32_t start, std::uint32_t end, const QString& name,
                         std::uint32_t version, std::uint8_t kind = kSegment);

} // namespace norvi::editor::test
