// Whether a top-level window of a given class is shown by any process of this user
// (FindWindowW with a class name, across processes).
//
// A process announces each class it shows with publishWindowClass(); the announcement lasts
// as long as the returned object. It is a lock file in the per-user runtime folder, named
// after the class and the process, held with flock: a process that ends, however it ends,
// releases it, so a dead process is never counted. windowClassExists() looks for a held
// file of that class and removes the ones nobody holds any more.
//
// Class names are compared exactly (bytes), and at most kMaxPublishedClassName bytes long:
// a longer name is never published and never found.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace norvi::os {

inline constexpr std::size_t kMaxPublishedClassName = 100;

class PublishedWindowClass {
public:
    ~PublishedWindowClass(); // withdraws the announcement
    PublishedWindowClass(const PublishedWindowClass&) = delete;
    PublishedWindowClass& operator=(const PublishedWindowClass&) = delete;

    const std::string& className() const { return className_; }

private:
    friend std::unique_ptr<PublishedWindowClass> publishWindowClass(std::string_view className);
    PublishedWindowClass() = default;

    std::string className_;
    std::string path_;
    int fd_ = -1;
};

// Announces, while the object lives, that this process shows a window of that class. Null
// when the name is empty or too long, or there is no private runtime folder.
std::unique_ptr<PublishedWindowClass> publishWindowClass(std::string_view className);

// True when a live announcement of that class exists, in this process or another of the
// same user.
bool windowClassExists(std::string_view className);

} // namespace norvi::os
