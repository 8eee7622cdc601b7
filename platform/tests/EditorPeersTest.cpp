/*
 * Tests how editors publish themselves as Unix sockets in a runtime folder, find each other there
 * and exchange data with an answer. The fixture points XDG_RUNTIME_DIR at a temporary directory,
 * so every test sees only the sockets it makes itself. Editor pairs a window with its published
 * channel, and its receiver runs on the window's thread, which is why several tests have to pump
 * messages before they check results. Other tests use raw sockets to play dead, hanging, silent or
 * malformed peers that the normal interface cannot produce.
 */
#include "platform/EditorPeers.h"

#include "ScopedEnv.h"
#include "TempDir.h"
#include "platform/TempFiles.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace norvi::os {
namespace {

using test::ScopedEnv;
using test::TempDir;

// The span only borrows the string's memory. Passing a literal, as in bytesOf("abc"), works
// because the temporary string lives until the end of the full expression, which includes the
// whole send.
std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A socket bound at path that listens (or not) but never accepts: a hanging or dead editor.
int boundSocket(const std::string& path, bool listening) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds; the address was zeroed, so the path stays
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    if (listening) {
        EXPECT_EQ(::listen(fd, 4), 0);
    }
    return fd;
}

// An editor of this process: a main window on the test thread and its published channel.
struct Editor {
    // A failed publish leaves peers null and only records a failure, so tests that go on to use
    // peers assert it first.
    explicit Editor(EditorPeers::Receiver receiver = {}) : window(createWindow({})) {
        std::string error;
        peers = EditorPeers::publish(window, std::move(receiver), &error);
        EXPECT_TRUE(peers) << error;
    }
    ~Editor() {
        // Withdraws the channel while its window still exists. Left to member destruction, peers
        // would go only after this body had already destroyed the window.
        peers.reset();
        destroyWindow(window);
    }
    WindowHandle window;
    std::unique_ptr<EditorPeers> peers;
};

class EditorPeersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so no test creates or removes
        // sockets outside the temporary directory.
        ASSERT_TRUE(dir_.ok());
        folder_ = runtimeFolder();
        ASSERT_EQ(folder_, dir_.native("norvi"));
    }
    TempDir dir_;
    // Declared after dir_ because its initializer reads dir_'s path; it is also destroyed first,
    // so the variable stops naming the directory before that is removed.
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path().c_str()};
    std::string folder_;
};

TEST_F(EditorPeersTest, EditorsFindEachOtherAndExchangeData) {
    struct Got {
        std::uintptr_t number = 0;
        std::string text;
        int pid = 0;
        WindowHandle sender = 0;
        std::thread::id thread;
        int calls = 0;
    } got;
    Editor receiving([&](const CopyData& data) {
        got.number = data.number;
        got.text.assign(reinterpret_cast<const char*>(data.bytes.data()), data.bytes.size());
        got.pid = data.senderPid;
        got.sender = data.senderWindow;
        got.thread = std::this_thread::get_id();
        ++got.calls;
        return std::intptr_t{1};
    });
    Editor sending;
    ASSERT_TRUE(receiving.peers && sending.peers);

    const std::vector<EditorPeer> others = sending.peers->otherEditors();
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].pid, ::getpid());
    EXPECT_EQ(others[0].window, receiving.window);
    ASSERT_EQ(receiving.peers->otherEditors().size(), 1u);
    EXPECT_EQ(receiving.peers->otherEditors()[0].window, sending.window);

    // The copy-info text as UTF-16 with its terminating zero, like the editors send it.
    const std::u16string text = u"<CopyInfo>Grüße</CopyInfo>";
    // Built with an explicit length because the UTF-16 bytes contain zeros. The text has 26 units,
    // so with the terminator the payload is 27 * 2 = 54 bytes.
    const std::string payload(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * 2);
    std::intptr_t result = 0;
    // Both editors' windows belong to this thread: the send must still be served.
    ASSERT_TRUE(sending.peers->sendCopyData(others[0], 0, bytesOf(payload), 5000, &result));
    EXPECT_EQ(result, 1);
    // The number sent equals the initial value of got.number, so it is the call count that proves
    // delivery.
    EXPECT_EQ(got.calls, 1);
    EXPECT_EQ(got.number, 0u);
    EXPECT_EQ(got.text, payload);
    EXPECT_EQ(got.pid, ::getpid());
    EXPECT_EQ(got.sender, sending.window);
    EXPECT_EQ(got.thread, std::this_thread::get_id());

    // Empty data and another number arrive too.
    ASSERT_TRUE(sending.peers->sendCopyData(others[0], 7, {}, 5000, &result));
    EXPECT_EQ(got.number, 7u);
    EXPECT_TRUE(got.text.empty());
}

TEST_F(EditorPeersTest, ReceiverOnAnotherThreadIsServedByItsPump) {
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::promise<EditorPeer> published;
    std::thread other([&] {
        Editor editor([&](const CopyData& data) {
            ++calls;
            return std::intptr_t(data.bytes.size());
        });
        // Fulfilled only once the editor is published, so the main thread, blocked in get(),
        // receives the path of a live socket.
        published.set_value({::getpid(), editor.window, editor.peers->socketPath()});
        // The receiver runs inside waitMessages on this thread. The short wait lets the loop
        // notice stop soon after it is set.
        while (!stop) {
            waitMessages(20);
        }
    });
    const EditorPeer peer = published.get_future().get();
    Editor sending;
    std::intptr_t result = 0;
    EXPECT_TRUE(sending.peers->sendCopyData(peer, 0, bytesOf("abc"), 5000, &result));
    // The receiver returns the byte count, so "abc" must come back as 3.
    EXPECT_EQ(result, 3);
    EXPECT_EQ(calls.load(), 1);
    stop = true;
    // The editor is destroyed when the thread's lambda returns, so the checks for its withdrawal
    // are valid only after the join.
    other.join();
    // Withdrawn with its editor.
    EXPECT_FALSE(std::filesystem::exists(peer.socketPath));
    EXPECT_TRUE(sending.peers->otherEditors().empty());
    EXPECT_FALSE(sending.peers->sendCopyData(peer, 0, bytesOf("abc"), 500));
}

TEST_F(EditorPeersTest, EditorInAnotherProcess) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The other editor: answers with the sender's process id it was told by the kernel.
        int code = 2;
        {
            bool received = false;
            Editor editor([&](const CopyData& data) {
                received = std::string(reinterpret_cast<const char*>(data.bytes.data()),
                                       data.bytes.size()) == "ping";
                return std::intptr_t(data.senderPid);
            });
            for (int i = 0; i < 250 && !received; ++i) {
                waitMessages(20);
            }
            // The enclosing scope ends here so that the editor's destructor withdraws the socket;
            // _exit runs no destructors, and so also leaves the temporary directory to the parent.
            code = received ? 0 : 1;
        }
        ::_exit(code);
    }
    Editor editor;
    std::vector<EditorPeer> others;
    // The child may not have published yet, so the folder is polled up to 250 times, 20 ms apart,
    // which is about 5 seconds.
    for (int i = 0; i < 250 && others.empty(); ++i) {
        others = editor.peers->otherEditors();
        if (others.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].pid, child);
    std::intptr_t result = 0;
    EXPECT_TRUE(editor.peers->sendCopyData(others[0], 0, bytesOf("ping"), 5000, &result));
    // The child answers with the sender pid it was given, which must be this process and not the
    // child.
    EXPECT_EQ(result, ::getpid());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Its socket went with it.
    EXPECT_TRUE(editor.peers->otherEditors().empty());
}

TEST_F(EditorPeersTest, StaleSocketsAreRemovedAndOtherFilesLeftAlone) {
    Editor editor;
    ASSERT_TRUE(editor.peers);
    // Named like a real editor socket, with a process id and a window number. Closing a bound
    // socket leaves its file behind, so connecting to it finds no listener.
    const std::string stale = folder_ + "/editor-999999-5.sock";
    ::close(boundSocket(stale, true)); // its editor ended without withdrawing it
    // The name fits the pattern but the file is a regular one, so the cleanup must not delete it.
    const std::string notSocket = folder_ + "/editor-1-2.sock";
    std::ofstream(notSocket) << "x";
    const std::string otherName = folder_ + "/editor-x-2.sock";
    ::close(boundSocket(otherName, true));

    // This scan is also what removes stale sockets, so it has to run before the file checks below.
    EXPECT_TRUE(editor.peers->otherEditors().empty());
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(notSocket));
    EXPECT_TRUE(std::filesystem::exists(otherName));
    EXPECT_TRUE(std::filesystem::exists(editor.peers->socketPath()));
}

TEST_F(EditorPeersTest, PeerThatNeverAnswersTimesOut) {
    Editor editor;
    ASSERT_TRUE(editor.peers);
    const std::string path = folder_ + "/editor-" + std::to_string(::getpid()) + "-77.sock";
    const int hanging = boundSocket(path, true);
    const std::vector<EditorPeer> others = editor.peers->otherEditors();
    ASSERT_EQ(others.size(), 1u);
    // Nothing behind this socket ever accepts or answers, so the window number can only have come
    // from the file name.
    EXPECT_EQ(others[0].window, 77u);
    // A small message fits in the socket buffer and then waits for an answer; a large one
    // does not even fit.
    EXPECT_FALSE(editor.peers->sendCopyData(others[0], 0, bytesOf("hello"), 200));
    // Exactly the permitted size, so the refusal comes from the timeout and not from the size
    // limit.
    const std::string large(kMaxCopyData, 'x');
    EXPECT_FALSE(editor.peers->sendCopyData(others[0], 0, bytesOf(large), 200));
    ::close(hanging);
}

TEST_F(EditorPeersTest, OversizedAndMalformedMessagesAreRefused) {
    int calls = 0;
    Editor receiving([&](const CopyData&) {
        ++calls;
        return std::intptr_t{1};
    });
    Editor sending;
    ASSERT_TRUE(receiving.peers && sending.peers);
    const EditorPeer peer{::getpid(), receiving.window, receiving.peers->socketPath()};
    // One byte over the limit must fail and exactly the limit must pass; the single receiver call
    // below belongs to the second send.
    const std::string tooLarge(kMaxCopyData + 1, 'x');
    EXPECT_FALSE(sending.peers->sendCopyData(peer, 0, bytesOf(tooLarge), 1000));
    const std::string largest(kMaxCopyData, 'y');
    EXPECT_TRUE(sending.peers->sendCopyData(peer, 0, bytesOf(largest), 5000));
    EXPECT_EQ(calls, 1);

    // Raw clients announcing too much, or speaking another protocol: dropped unanswered.
    struct RawHeader {
        std::uint32_t magic, version;
        std::uint64_t number, window;
        std::uint32_t pid, length;
    };
    // Each header breaks one thing: the announced length is twice the limit, the magic differs, or
    // the version is 9.
    for (const RawHeader& h :
         {RawHeader{0x4E525643, 1, 0, 0, 0, std::uint32_t(2 * kMaxCopyData)},
          RawHeader{0x12345678, 1, 0, 0, 0, 4}, RawHeader{0x4E525643, 9, 0, 0, 0, 4}}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, peer.socketPath.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::send(fd, &h, sizeof h, MSG_NOSIGNAL), ssize_t(sizeof h));
        ::send(fd, "abcd", 4, MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char reply[16];
        // Bounds the wait, so an editor that kept the connection open would fail the check after 5
        // seconds instead of hanging the test.
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
        // Closed without an answer (a reset when our unread bytes were still queued).
        EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << n << " " << std::strerror(errno);
        ::close(fd);
    }
    // Gives a wrongly accepted message the chance to reach the receiver on this thread before the
    // count is checked.
    waitMessages(50);
    EXPECT_EQ(calls, 1);
}

// A client that connects and then says nothing, as a hung or hostile process of the user
// would; -1 when the editor's backlog took no more within a short while.
int silentClient(const std::string& path) {
    // Non-blocking, so connecting to a full backlog fails with EAGAIN instead of waiting. That is
    // retried 50 times at 2 ms intervals, about 100 ms; another error ends the attempts at once.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    for (int tries = 0; tries < 50; ++tries) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            return fd;
        }
        if (errno != EAGAIN) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(fd);
    return -1;
}

TEST_F(EditorPeersTest, SilentClientsDelayNobody) {
    int calls = 0;
    Editor receiving([&](const CopyData&) {
        ++calls;
        return std::intptr_t{1};
    });
    Editor sending;
    ASSERT_TRUE(receiving.peers && sending.peers);
    const EditorPeer peer{::getpid(), receiving.window, receiving.peers->socketPath()};
    for (const int clients : {1, 16, 100}) {
        SCOPED_TRACE(testing::Message() << clients << " silent clients");
        std::vector<int> silent;
        for (int i = 0; i < clients; ++i) {
            if (const int fd = silentClient(peer.socketPath); fd >= 0) {
                silent.push_back(fd);
            }
        }
        // The backlog may turn some clients away, so of 100 only 16 need to connect; for 1 and 16
        // all of them must.
        EXPECT_GE(silent.size(), std::min<std::size_t>(std::size_t(clients), 16));
        // Well within the time a silent client is given to speak.
        const int before = calls;
        // Sent while the silent connections are still open; they are closed only at the end of
        // each round.
        EXPECT_TRUE(sending.peers->sendCopyData(peer, 0, bytesOf("hello"), 2000));
        EXPECT_EQ(calls, before + 1);
        EXPECT_EQ(sending.peers->otherEditors().size(), 1u);
        for (const int fd : silent) {
            ::close(fd);
        }
    }
}

// One message arriving in pieces, with another client's message in between.
TEST_F(EditorPeersTest, MessagesArrivingInPiecesAreJoined) {
    std::vector<std::string> got;
    Editor receiving([&](const CopyData& data) {
        got.emplace_back(reinterpret_cast<const char*>(data.bytes.data()), data.bytes.size());
        return std::intptr_t{1};
    });
    Editor sending;
    ASSERT_TRUE(receiving.peers && sending.peers);
    const EditorPeer peer{::getpid(), receiving.window, receiving.peers->socketPath()};
    struct RawHeader {
        std::uint32_t magic, version;
        std::uint64_t number, window;
        std::uint32_t pid, length;
    };
    const int slow = silentClient(peer.socketPath);
    ASSERT_GE(slow, 0);
    const RawHeader h{0x4E525643, 1, 3, 0, 0, 5};
    const auto* raw = reinterpret_cast<const char*>(&h);
    // Cuts the header inside a field: 10 bytes cover magic, version and the first 2 bytes of
    // number. The other 22 follow after the quick message, so the receiver must keep partial
    // headers per connection.
    ASSERT_EQ(::send(slow, raw, 10, MSG_NOSIGNAL), 10);
    EXPECT_TRUE(sending.peers->sendCopyData(peer, 0, bytesOf("quick"), 2000));
    ASSERT_EQ(::send(slow, raw + 10, sizeof h - 10, MSG_NOSIGNAL), ssize_t(sizeof h - 10));
    // The header announced 5 bytes; "sl" and "ow!" supply them in two sends.
    ASSERT_EQ(::send(slow, "sl", 2, MSG_NOSIGNAL), 2);
    ASSERT_EQ(::send(slow, "ow!", 3, MSG_NOSIGNAL), 3);
    // The answer comes once the receiver ran on this thread.
    std::int64_t reply[2] = {};
    std::size_t have = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Pumping and reading alternate on one thread. A blocking read would stop the pump that runs
    // the receiver, and the 16-byte answer may itself arrive in parts.
    while (have < sizeof reply && std::chrono::steady_clock::now() < deadline) {
        waitMessages(10);
        const ssize_t n =
            ::recv(slow, reinterpret_cast<char*>(reply) + have, sizeof reply - have, MSG_DONTWAIT);
        if (n > 0) {
            have += std::size_t(n);
        } else if (n == 0) {
            break;
        }
    }
    ::close(slow);
    EXPECT_EQ(have, sizeof reply);
    // The slow client connected first, but messages are delivered in the order they become
    // complete.
    EXPECT_EQ(got, (std::vector<std::string>{"quick", "slow!"}));
}

TEST_F(EditorPeersTest, PublishNeedsAWindowAndAPrivateFolder) {
    std::string error;
    EXPECT_FALSE(EditorPeers::publish(0, {}, &error));
    EXPECT_FALSE(error.empty());
    // A runtime folder that others may write to is refused.
    std::filesystem::permissions(folder_, std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::add);
    // A valid window, so the folder's permissions are the only reason left to refuse.
    const WindowHandle window = createWindow({});
    EXPECT_FALSE(EditorPeers::publish(window, {}, &error));
    EXPECT_FALSE(error.empty());
    destroyWindow(window);
}

} // namespace
} // namespace norvi::os
