#include "platform/UserStore.h"

#include "platform/Path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <variant>

namespace norvi::os {

namespace {

using Value = std::variant<std::uint32_t, std::string>;
// (key, name) in UTF-8 -> value.
using Store = std::map<std::pair<std::string, std::string>, Value>;

std::string configFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/norvi";
    const char* home = std::getenv("HOME");
    std::string base = home != nullptr && home[0] == '/' ? home : "";
    if (base.empty())
        if (const passwd* entry = ::getpwuid(::getuid());
            entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/')
            base = entry->pw_dir;
    return base.empty() ? std::string() : base + "/.config/norvi";
}

// Creates folder and its missing parents, private to the user.
bool makeFolders(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const std::size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(folder.substr(0, slash)))
        return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Tabs, line breaks and backslashes would break the line format.
std::string escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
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
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::optional<std::string> unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (++i == s.size())
            return std::nullopt;
        switch (s[i]) {
        case '\\':
            out += '\\';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

// One line: "N" or "T", tab, key, tab, name, tab, value.
void parseLine(std::string_view line, Store& store) {
    if (line.size() < 2 || (line[0] != 'N' && line[0] != 'T') || line[1] != '\t')
        return;
    const bool number = line[0] == 'N';
    line.remove_prefix(2);
    const std::size_t a = line.find('\t');
    const std::size_t b = a == std::string_view::npos ? a : line.find('\t', a + 1);
    if (b == std::string_view::npos)
        return;
    auto key = unescape(line.substr(0, a));
    auto name = unescape(line.substr(a + 1, b - a - 1));
    const std::string_view text = line.substr(b + 1);
    if (!key || !name)
        return;
    if (number) {
        if (text.empty() || text.size() > 10 ||
            text.find_first_not_of("0123456789") != std::string_view::npos)
            return;
        const unsigned long long number = std::strtoull(std::string(text).c_str(), nullptr, 10);
        if (number > 0xFFFFFFFFull)
            return;
        store[{*key, *name}] = static_cast<std::uint32_t>(number);
    } else if (auto value = unescape(text)) {
        store[{*key, *name}] = std::move(*value);
    }
}

Store readStore(const std::string& path) {
    Store store;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return store;
    std::string content;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        content.append(buffer, n);
    std::fclose(file);
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        parseLine(std::string_view(content).substr(start, end - start), store);
        start = end + 1;
    }
    return store;
}

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool writeStore(const std::string& path, const Store& store) {
    std::string content;
    for (const auto& [id, value] : store) {
        const bool number = std::holds_alternative<std::uint32_t>(value);
        content += number ? "N\t" : "T\t";
        content += escape(id.first) + '\t' + escape(id.second) + '\t';
        content += number ? std::to_string(std::get<std::uint32_t>(value))
                          : escape(std::get<std::string>(value));
        content += '\n';
    }
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, content) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Read, change and write under the store's lock, so that concurrent writers keep each
// other's values.
bool update(std::u16string_view key, std::u16string_view name, Value value) {
    const std::string folder = configFolder();
    if (folder.empty() || !makeFolders(folder))
        return false;
    const std::string path = folder + "/store";
    const int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
        return false;
    while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    Store store = readStore(path);
    store[{toNative(key), toNative(name)}] = std::move(value);
    const bool ok = writeStore(path, store);
    ::close(lock);
    return ok;
}

std::optional<Value> find(std::u16string_view key, std::u16string_view name) {
    const std::string folder = configFolder();
    if (folder.empty())
        return std::nullopt;
    const Store store = readStore(folder + "/store");
    const auto it = store.find({toNative(key), toNative(name)});
    if (it == store.end())
        return std::nullopt;
    return it->second;
}

} // namespace

std::u16string userStorePath() {
    const std::string folder = configFolder();
    return folder.empty() ? std::u16string() : fromNative(folder + "/store");
}

std::optional<std::uint32_t> readUserNumber(std::u16string_view key, std::u16string_view name) {
    const std::optional<Value> value = find(key, name);
    if (!value || !std::holds_alternative<std::uint32_t>(*value))
        return std::nullopt;
    return std::get<std::uint32_t>(*value);
}

std::optional<std::u16string> readUserText(std::u16string_view key, std::u16string_view name) {
    const std::optional<Value> value = find(key, name);
    if (!value || !std::holds_alternative<std::string>(*value))
        return std::nullopt;
    return fromNative(std::get<std::string>(*value));
}

bool writeUserNumber(std::u16string_view key, std::u16string_view name, std::uint32_t value) {
    return update(key, name, value);
}

bool writeUserText(std::u16string_view key, std::u16string_view name, std::u16string_view value) {
    return update(key, name, toNative(value));
}

} // namespace norvi::os
