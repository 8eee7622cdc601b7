/*
 * Reads and writes the recorder's choices in the per-user store, and turns its command line into a
 * command. Loading starts from the defaults and replaces a value only when a usable one is stored,
 * so a damaged or empty store still gives settings that work. The window loads them when it is
 * built and saves them when a recording begins and when it closes. The target parsed here names a
 * fixed file; without one, the window builds a dated name in the chosen folder.
 */
#include "AuthorSettings.h"

#include "platform/Path.h"
#include "platform/UserStore.h"

namespace norvi::author {

AuthorSettings AuthorSettings::load() {
    AuthorSettings s;
    // Checked before the cast, so a stored 3 keeps FullScreen and never becomes an AreaMode
    // without a name.
    if (const auto mode = os::readUserNumber(kAuthorStoreKey, "AreaMode"); mode && *mode <= 2) {
        s.mode = static_cast<AreaMode>(*mode);
    }
    // A stored 0 or 61 leaves the default of 10.
    if (const auto rate = os::readUserNumber(kAuthorStoreKey, "FramesPerSecond");
        rate && *rate >= 1 && *rate <= 60) {
        s.framesPerSecond = *rate;
    }
    if (const auto audio = os::readUserNumber(kAuthorStoreKey, "Audio")) {
        s.audio = *audio != 0;
    }
    if (const auto device = os::readUserText(kAuthorStoreKey, "AudioDevice", 1024)) {
        s.device = os::toNative(*device);
    }
    if (const auto folder = os::readUserText(kAuthorStoreKey, "Folder", os::kMaxPath)) {
        s.folder = os::toNative(*folder);
    }
    return s;
}

// Stops at the first write that fails; the values before it are already stored.
bool AuthorSettings::save() const {
    return os::writeUserNumber(kAuthorStoreKey, "AreaMode", static_cast<std::uint32_t>(mode)) &&
           os::writeUserNumber(kAuthorStoreKey, "FramesPerSecond", framesPerSecond) &&
           os::writeUserNumber(kAuthorStoreKey, "Audio", audio ? 1 : 0) &&
           os::writeUserText(kAuthorStoreKey, "AudioDevice", os::fromNative(device)) &&
           os::writeUserText(kAuthorStoreKey, "Folder", os::fromNative(folder));
}

// The error pointer must not be null, as it is written through for an unknown argument.
std::optional<AuthorCommand> parseAuthorCommand(const std::vector<std::string>& args,
                                                std::string* error) {
    AuthorCommand c;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--version") {
            c.showVersion = true;
        } else if (a == "--help" || a == "-h") {
            c.showHelp = true;
        } else if (a == "/p" || a == "/P") {
            c.panel = true;
            // The item, when one follows, is the file to record into.
            if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-' &&
                args[i + 1] != "/p" && args[i + 1] != "/P") {
                c.target = args[++i];
            }
        } else if (!a.empty() && a[0] != '-' && !(a.size() == 2 && a[0] == '/') &&
                   c.target.empty()) {
            // Only the first bare item is taken. A second one, an empty one or a two-character
            // switch such as "/x" ends in the error below.
            c.target = a;
        } else {
            *error = "unknown argument " + a + " (norviauthor [/p [FILE.nrf]] [--version])";
            return std::nullopt;
        }
    }
    return c;
}

const char* const kAuthorUsage =
    "usage: norviauthor [/p [FILE.nrf]]\n"
    "\n"
    "options:\n"
    "  /p [FILE.nrf]   ready to record into FILE.nrf (without it, a dated file in the\n"
    "                  recordings folder); the control panel starts the program so\n"
    "  FILE.nrf        the same\n"
    "  --help          this text\n"
    "  --version       the version\n";

std::string datedRecordingName(const std::string& folder, std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char name[64];
    // The name comes to 33 characters with a four-digit year, well within the buffer.
    std::strftime(name, sizeof name, "Recording %Y-%m-%d %H-%M-%S.nrf", &local);
    return folder + "/" + name;
}

} // namespace norvi::author
