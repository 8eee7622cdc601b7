// norvi-scripthost: embeds the control panel into a window as a script of a web page or a
// document would, and ends when the panel reports that it has handed its request on.
//
//   norvi-scripthost --play FILE|URL [--params FIRST SECOND] [--stream-host]
//   norvi-scripthost --author [--stream-host]
#include "norvi/Version.h"
#include "panel/PanelApi.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "qtbridge/WindowTarget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace norvi;

// Command line words become an Options value, which main turns into calls on four functions looked
// up in the panel library. HostWindow supplies the window handle for InitControl, and the
// container that comes back, written as decimal text, goes into each later call. The order is
// InitControl, parameters, control type, event loop, ExitControl. A message to HostWindow's
// handler or the closing of the window ends the loop, and the notified flag in main then picks the
// exit status.
constexpr char kUsage[] =
    "usage: norvi-scripthost --play FILE|URL [--params FIRST SECOND] [--stream-host]\n"
    "       norvi-scripthost --author [--stream-host]\n"
    "\n"
    "Embeds the control panel norvipanel.so (from the program's folder) into a window, as a\n"
    "scripting host does, hands it one request and ends when the panel reports back.\n"
    "\n"
    "options:\n"
    "  --play FILE|URL         play a recording (a path or an http(s) URL) in the player window\n"
    "  --author                start the author program norviauthor\n"
    "  --params FIRST SECOND   the two parameter texts the panel passes to the player host\n"
    "  --stream-host           offer the stream library norvistream.so to the panel\n"
    "  --help                  this text\n"
    "  --version               the version\n"
    "\n"
    "exit status: 0 when the panel reported back, 1 when the panel could not be loaded,\n"
    "2 for a usage error, 3 when the window was closed before the panel reported back\n";

// parse returns this only when a request was given, so play being false means --author, with item
// left empty.
struct Options {
    bool play = false;
    std::string item;
    std::string first;
    std::string second;
    bool streamHost = false;
};

// An option short of its values matches no branch and ends in the usage error, as a second request
// does. With "--author --params a", argc is 4 and i is 2, so i + 2 < argc fails. Values are taken
// as they stand, even when they begin with dashes, and a repeated --params replaces the earlier
// texts.
std::optional<Options> parse(int argc, char** argv) {
    Options options;
    bool request = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--play" && i + 1 < argc && !request) {
            options.play = true;
            options.item = argv[++i];
            request = true;
        } else if (arg == "--author" && !request) {
            request = true;
        } else if (arg == "--params" && i + 2 < argc) {
            options.first = argv[++i];
            options.second = argv[++i];
        } else if (arg == "--stream-host") {
            options.streamHost = true;
        } else {
            return std::nullopt;
        }
    }
    if (!request) {
        return std::nullopt;
    }
    return options;
}

// The host's window: a plain widget with a platform window the panel embeds into.
class HostWindow : public QWidget {
public:
    HostWindow(bool streamHost, std::function<void()> onNotify)
        : notify_(os::registerWindowMessage(panel::kNotifyHostMessage)),
          identify_(os::registerWindowMessage(panel::kIdentifyMessage)),
          target_([this, streamHost, onNotify = std::move(onNotify)](
                      std::uint32_t message, std::uintptr_t, std::intptr_t) -> std::intptr_t {
              // Registered message numbers are known only at run time, hence comparisons and not a
              // switch. A notice sent before app.exec has started waits as a timer event for a
              // running loop, where quit takes effect. With this window as the timer's context, Qt
              // drops the call if the window is destroyed first.
              if (message == notify_) {
                  // Sent from inside the panel: the panel is left alone until it returns.
                  QTimer::singleShot(0, this, onNotify);
                  return 1;
              }
              // The answer follows the same option under which main sets the stream path property,
              // so the two agree.
              if (message == identify_) {
                  return streamHost ? 1 : 0;
              }
              return 0;
          }) {
        qt::setWidgetOf(target_.handle(), this);
        setWindowTitle(QStringLiteral("Norvi script host"));
        resize(320, 80);
    }
    // The body runs before the members are destroyed, so the handle still exists while the
    // property pointing at this widget is removed.
    ~HostWindow() override { os::removeWindowProperty(target_.handle(), qt::kWidgetProperty); }

    os::WindowHandle handle() const { return target_.handle(); }
    bool closedByUser() const { return closedByUser_; }

protected:
    void closeEvent(QCloseEvent* event) override {
        closedByUser_ = true;
        event->accept();
        QApplication::quit();
    }

private:
    // Both numbers stand before target_ because members are initialized in declaration order and
    // the handler compares against them.
    std::uint32_t notify_;
    std::uint32_t identify_;
    qt::WindowTarget target_;
    bool closedByUser_ = false;
};

// Reads the text as UTF-8 and gives the UTF-16 that the panel's functions take; empty text stays
// empty.
std::u16string wide(const std::string& text) {
    return QString::fromStdString(text).toStdU16String();
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("norvi-scripthost %s\n", kVersion);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const std::optional<Options> options = parse(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    // Loaded before the application exists and released after it is gone: the panel's
    // widgets must never outlive its code.
    const std::u16string panelPath =
        os::programFolder() + u"/" + os::libraryFileName(u"norvipanel");
    os::Module library = os::Module::load(panelPath);
    if (!library) {
        std::fprintf(stderr, "norvi-scripthost: %s: %s\n", os::toNative(panelPath).c_str(),
                     os::lastModuleError().c_str());
        return 1;
    }
    const auto initControl = library.function<panel::InitControlFn>("InitControl");
    const auto exitControl = library.function<panel::ExitControlFn>("ExitControl");
    const auto setType = library.function<panel::Norvi_SetControlTypeFn>("Norvi_SetControlType");
    const auto setParams =
        library.function<panel::Norvi_SetControlParamsFn>("Norvi_SetControlParams");
    // All four are checked together before any is called, so the calls below need no checks of
    // their own.
    if (!initControl || !exitControl || !setType || !setParams) {
        std::fprintf(stderr, "norvi-scripthost: %s lacks the panel's exports\n",
                     os::toNative(panelPath).c_str());
        return 1;
    }

    // Declared outside the block so that it outlives it: the closing brace destroys the window,
    // then the application, while the library is still loaded.
    int status = 3;
    {
        QApplication app(argc, argv);
        qt::installMessagePump();

        std::u16string containerText;
        // The callback holds this by reference, so it is declared before the window and outlives
        // it.
        bool notified = false;
        HostWindow window(options->streamHost, [&] {
            // Further notices change nothing: the line is printed once.
            if (notified) {
                return;
            }
            notified = true;
            std::printf("notified\n");
            // Standard output into a pipe is normally buffered, so without the flush a reader
            // would see the line only at exit.
            std::fflush(stdout);
            QApplication::quit();
        });
        // The stream library's path, as the property's value points at it.
        static std::string streamPath;
        if (options->streamHost) {
            // The property holds a bare pointer into this string, so the string is static and must
            // not change once the property is set.
            streamPath =
                os::toNative(os::programFolder() + u"/" + os::libraryFileName(u"norvistream"));
            os::setWindowProperty(window.handle(), panel::kStreamPathProperty,
                                  reinterpret_cast<std::uintptr_t>(streamPath.c_str()));
        }
        window.show();

        // As a script does: the window as decimal text, the container back as text.
        const std::u16string windowText = wide(std::to_string(window.handle()));
        void* container = initControl(windowText.c_str());
        // The later calls name the container by this text, so it is kept until exitControl.
        containerText = wide(std::to_string(reinterpret_cast<std::intptr_t>(container)));
        const std::u16string first = wide(options->first);
        const std::u16string second = wide(options->second);
        setParams(containerText.c_str(), first.c_str(), second.c_str(), 0, 0);
        const std::u16string item = wide(options->item);
        // The request goes last, once the parameters are in place: "1" with the item for --play,
        // "0" with an empty item for --author.
        setType(containerText.c_str(), options->play ? u"1" : u"0", item.c_str());

        app.exec();
        // Runs however the loop ended, while the window and the application still exist.
        exitControl(containerText.c_str());
        status = notified ? 0 : 3;
    }
    return status;
}
