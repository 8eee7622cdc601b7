// Fetching a recording named by a URL into an ArrivingFile, with libcurl on a thread of its
// own. Only http and https are spoken, also on redirects: a URL handed over by a script must
// not reach files, mail servers or anything else libcurl can speak.
#pragma once

#include "ArrivingFile.h"

#include <string>
#include <string_view>
#include <thread>

namespace norvi::host {

// What an item handed over with the URL flag names.
enum class ItemKind {
    Http, // an http or https URL (the scheme in any case)
    Path, // a file path: no scheme
    Refused,
};
// *url receives the URL to fetch (the scheme in lower case), *error the reason of a refusal.
ItemKind classifyItem(std::u16string_view item, std::string* url, std::string* error);

// The URL as it may be shown: without a user name or password.
std::string shownUrl(const std::string& url);

class UrlFetch {
public:
    UrlFetch(std::string url, ArrivingFile& file);
    ~UrlFetch(); // cancels the file's download and waits for the thread
    UrlFetch(const UrlFetch&) = delete;
    UrlFetch& operator=(const UrlFetch&) = delete;

    // Starts the download; it ends with file.finish() (or when the file is cancelled).
    void start();
    // Cancels the file and waits for the thread to end.
    void stop();

private:
    void run();

    const std::string url_;
    ArrivingFile& file_;
    std::thread thread_;
};

// Releases libcurl's global state; for the library's unload, once no download runs.
void releaseUrlFetching();

} // namespace norvi::host
