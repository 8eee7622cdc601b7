/*
 * Keeps small per-user settings, each a number or a text found by key and name, in one
 * tab-separated text file under the user's configuration folder. Nothing is cached: a read parses
 * the whole file again, and a write loads it, changes one entry and replaces the file. Writers
 * take turns through a lock file, while readers take no lock and rely on the replacement being a
 * single rename. Without a usable configuration folder, reads find nothing and writes return
 * false.
 */
#include "platform/UserStore.h"

#include "platform/Path.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace norvi::os {
namespace {

// One line of the file: key, name, type letter and value, separated by tabs, with all but the type
// escaped.
struct Entry {
    std::string key;
    std::string name;
    char type = 's';   // 'n' number, 's' text
    std::string value; // unescaped; a number in decimal
};

// A relative path in either variable counts as unset, so the store never depends on the working
// directory. Empty when neither is absolute.
std::string configFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/norvi";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.config/norvi";
    }
    return {};
}

// Tabs separate fields and newlines end entries, so neither may appear raw in a field. The
// backslash is doubled so that unescape() can tell a literal backslash followed by t from a tab.
std::string escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash at the very end has nothing to escape, so the field is malformed.
        if (++i == text.size()) {
            return std::nullopt;
        }
        switch (text[i]) {
        case '\\':
            out += '\\';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

// At most ten digits keeps the sum far below the 64-bit limit, so the range check at the end is
// exact: 4294967295 passes, 4294967296 does not.
bool validNumber(std::string_view text) {
    if (text.empty() || text.size() > 10) {
        return false;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= UINT32_MAX;
}

// The well-formed lines of the file, in order.
std::vector<Entry> load(const std::string& path) {
    std::vector<Entry> entries;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        Entry e;
        std::size_t a = line.find('\t');
        std::size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
        std::size_t c = b == std::string::npos ? b : line.find('\t', b + 1);
        // The type must be exactly one letter between the second and third tabs. For key "k", name
        // "n" and number 5 the tabs are at 1, 3 and 5, and 5 == 3 + 2.
        if (c == std::string::npos || c != b + 2 || (line[b + 1] != 'n' && line[b + 1] != 's')) {
            continue;
        }
        auto key = unescape(std::string_view(line).substr(0, a));
        auto name = unescape(std::string_view(line).substr(a + 1, b - a - 1));
        auto value = unescape(std::string_view(line).substr(c + 1));
        e.type = line[b + 1];
        if (!key || !name || !value || (e.type == 'n' && !validNumber(*value))) {
            continue;
        }
        e.key = std::move(*key);
        e.name = std::move(*name);
        e.value = std::move(*value);
        entries.push_back(std::move(e));
    }
    return entries;
}

std::optional<Entry> find(std::string_view key, std::string_view name) {
    const std::string path = userStorePath();
    if (path.empty()) {
        return std::nullopt;
    }
    std::optional<Entry> found;
    for (Entry& e : load(path)) {
        if (e.key == key && e.name == name) {
            found = std::move(e); // the last line of a name wins
        }
    }
    return found;
}

// Creates each missing parent in turn: for /home/u/.config it tries /home, /home/u, then the whole
// path, where find() gives npos and the loop ends.
bool makeFolder(const std::string& folder) {
    std::size_t at = 1;
    while (at != std::string::npos) {
        at = folder.find('/', at + 1);
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    // EEXIST is also reported for a plain file, so check that the result really is a folder.
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool store(std::string_view key, std::string_view name, char type, const std::string& value) {
    const std::string folder = configFolder();
    if (folder.empty() || !makeFolder(folder)) {
        return false;
    }
    const std::string path = folder + "/user-store";
    // The lock is on a file of its own because the rename below puts a new file at path; a lock on
    // the old one would not hold back a writer that opens the new one.
    const int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) {
        return false;
    }
    while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    // Loaded only after the lock is requested, so that an entry another writer has just stored is
    // carried over.
    std::vector<Entry> entries = load(path);
    bool replaced = false;
    // The first match takes the new value and later duplicates are dropped; otherwise find(),
    // where the last line wins, would still return an old one.
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->key == key && it->name == name) {
            if (replaced) {
                it = entries.erase(it);
                continue;
            }
            it->type = type;
            it->value = value;
            replaced = true;
        }
        ++it;
    }
    if (!replaced) {
        entries.push_back({std::string(key), std::string(name), type, value});
    }
    std::ostringstream text;
    for (const Entry& e : entries) {
        text << escape(e.key) << '\t' << escape(e.name) << '\t' << e.type << '\t' << escape(e.value)
             << '\n';
    }
    const std::string bytes = text.str();
    const std::string fresh = path + ".new";
    bool ok = false;
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        std::size_t done = 0;
        // write() may take only part of the bytes, so go on from where it stopped.
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        // The data is flushed before the rename, so that the name does not come to point at
        // contents not yet on disk.
        ok = done == bytes.size() && ::fsync(fd) == 0;
        // close() stands first so that the descriptor is closed even when an earlier step failed.
        ok = ::close(fd) == 0 && ok;
        ok = ok && ::rename(fresh.c_str(), path.c_str()) == 0;
        if (!ok) {
            ::unlink(fresh.c_str());
        }
    }
    ::close(lock);
    return ok;
}

} // namespace

std::string userStorePath() {
    const std::string folder = configFolder();
    return folder.empty() ? std::string() : folder + "/user-store";
}

std::optional<std::uint32_t> readUserNumber(std::string_view key, std::string_view name) {
    const std::optional<Entry> e = find(key, name);
    if (!e || e->type != 'n') {
        return std::nullopt;
    }
    // load() has already passed the value through validNumber(), so stoul() cannot throw and the
    // cast loses nothing.
    return static_cast<std::uint32_t>(std::stoul(e->value));
}

// maxChars counts UTF-16 units, so a character outside the basic plane takes two. A longer text is
// refused, not cut.
std::optional<std::u16string> readUserText(std::string_view key, std::string_view name,
                                           std::size_t maxChars) {
    const std::optional<Entry> e = find(key, name);
    if (!e || e->type != 's') {
        return std::nullopt;
    }
    std::u16string text = fromNative(e->value);
    if (text.size() > maxChars) {
        return std::nullopt;
    }
    return text;
}

// Also changes the type of an existing text entry, after which readUserText() no longer finds it.
bool writeUserNumber(std::string_view key, std::string_view name, std::uint32_t value) {
    return store(key, name, 'n', std::to_string(value));
}

bool writeUserText(std::string_view key, std::string_view name, std::u16string_view value) {
    return store(key, name, 's', toNative(value));
}

} // namespace norvi::os
