/*
 * Tells URLs from file paths and downloads a URL with libcurl on a thread of its own. libcurl
 * pushes the body into the ArrivingFile through onData, while onProgress polls that file's state,
 * so the file is the only link between the download and whoever reads it, and cancelling it is how
 * a transfer is stopped. Every way out of run() goes through finish(), so that a waiting reader
 * learns of the end. libcurl's global state is set up by the first download and released
 * separately.
 */
#include "UrlFetch.h"

#include "platform/Path.h"

#include <cctype>
#include <curl/curl.h>
#include <mutex>

namespace norvi::host {

namespace {

constexpr long kConnectTimeoutS = 15;
constexpr long kStallS = 30; // under 1 byte/s for this long ends the download
constexpr long kMaxRedirects = 5;
constexpr std::size_t kMaxUrl = 4096;

std::once_flag curlStarted;
// Written inside call_once and read after it in startCurl, so that downloading threads see the
// result without a lock of their own.
bool curlReady = false;

bool startCurl() {
    std::call_once(curlStarted, [] { curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == 0; });
    return curlReady;
}

std::size_t onData(char* data, std::size_t size, std::size_t count, void* user) {
    auto* file = static_cast<ArrivingFile*>(user);
    // Returning less than given ends the transfer: cancelled, failed or the disk is full.
    return file->append(data, size * count) ? size * count : 0;
}

// libcurl calls this even while no data comes in, so a cancel also ends a transfer whose server is
// silent, where onData would not run. A nonzero answer aborts the transfer.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* file = static_cast<ArrivingFile*>(user);
    return file->status().state == ArrivingFile::State::Arriving ? 0 : 1;
}

} // namespace

ItemKind classifyItem(std::u16string_view item, std::string* url, std::string* error) {
    const std::string text = os::toNative(std::u16string(item));
    if (text.empty()) {
        *error = "no item";
        return ItemKind::Refused;
    }
    // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
    std::size_t colon = 0;
    if (std::isalpha(static_cast<unsigned char>(text[0]))) {
        colon = 1;
        while (colon < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[colon])) || text[colon] == '+' ||
                text[colon] == '-' || text[colon] == '.')) {
            ++colon;
        }
    }
    // For "rec.nrf" the scan runs to the end (colon == size()), for "/rec.nrf" it never starts
    // (colon == 0); both are paths.
    if (colon == 0 || colon >= text.size() || text[colon] != ':') {
        return ItemKind::Path;
    }
    std::string scheme = text.substr(0, colon);
    for (char& c : scheme) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (scheme != "http" && scheme != "https") {
        // "name:..." without "//" is as good a file name as any; with it, a URL.
        if (text.compare(colon, 3, "://") != 0) {
            return ItemKind::Path;
        }
        *error = "only http and https URLs are played, not " + scheme + ":";
        return ItemKind::Refused;
    }
    if (text.size() > kMaxUrl) {
        *error = "the URL is longer than " + std::to_string(kMaxUrl) + " characters";
        return ItemKind::Refused;
    }
    if (text.find_first_of(" \t\r\n") != std::string::npos) {
        *error = "the URL holds white space";
        return ItemKind::Refused;
    }
    *url = scheme + text.substr(colon);
    return ItemKind::Http;
}

std::string shownUrl(const std::string& url) {
    const std::size_t start = url.find("://");
    if (start == std::string::npos) {
        return url;
    }
    const std::size_t authority = start + 3;
    const std::size_t end = url.find_first_of("/?#", authority);
    const std::size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
    if (at == std::string::npos || at < authority) {
        return url;
    }
    return url.substr(0, authority) + "***" + url.substr(at);
}

UrlFetch::UrlFetch(std::string url, ArrivingFile& file) : url_(std::move(url)), file_(file) {}

UrlFetch::~UrlFetch() {
    stop();
}

void UrlFetch::start() {
    thread_ = std::thread([this] { run(); });
}

void UrlFetch::stop() {
    // The cancel has to come before the join, which would otherwise last as long as the download.
    file_.cancel();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void UrlFetch::run() {
    if (!startCurl()) {
        file_.finish("libcurl cannot start");
        return;
    }
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        file_.finish("libcurl cannot start");
        return;
    }
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Without this the body of an error page would be appended to the file as if it were the
    // recording.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // Keeps libcurl from using signals for its timeouts, which does not go with running on a
    // thread beside others.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallS);
    // A recording's header counts its length in 32 bits.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(0xFFFFFFFF));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "norvihost");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &file_);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &file_);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    const CURLcode result = curl_easy_perform(curl);
    std::string error;
    if (result == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        error = "the server answered HTTP " + std::to_string(status);
    } else if (result == CURLE_PARTIAL_FILE) {
        error = "the download was cut short";
    } else if (result != CURLE_OK) {
        // libcurl does not fill the buffer for every error, so the general text for the code
        // stands in when it is empty.
        error = message[0] != 0 ? message : curl_easy_strerror(result);
    }
    curl_easy_cleanup(curl);
    file_.finish(error);
}

// curlStarted stays used up, so a download started after this ends with "libcurl cannot start".
void releaseUrlFetching() {
    if (curlReady) {
        curl_global_cleanup();
        curlReady = false;
    }
}

} // namespace norvi::host
