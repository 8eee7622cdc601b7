// Windows as message targets (CreateWindow, DestroyWindow, IsWindow, PostMessage,
// SendMessage, SendMessageTimeout, GetMessage/DispatchMessage, GetDC/ReleaseDC,
// GetClientRect).
//
// A window is a handle in a process-wide table naming a message procedure that runs on
// the thread that created the window. Posting is safe from any thread. A send from the
// owning thread calls the procedure directly; a send from another thread queues the call
// and waits until the owning thread has run it, and while it waits the sender still runs
// sends addressed to its own windows, so two threads sending to each other do not
// deadlock. A thread that owns windows pumps its queue with processMessages() or
// waitMessages(), or hands the pumping to a UI toolkit through setQueueWakeup().
//
// A window may carry a surface: a bitmap of its client size that others draw into through
// getWindowDC() and that the window's owner presents.
//
// Windows form a tree (a window's parent), carry named properties, and receive timer
// ticks; registered message numbers and the keyboard focus are process-wide.
#pragma once

#include "platform/Raster.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace norvi::os {

using WindowHandle = std::uintptr_t; // HWND; 0 is no window
using WindowProc = std::function<std::intptr_t(std::uint32_t message, std::uintptr_t wParam,
                                               std::intptr_t lParam)>;

constexpr std::uint32_t kWmUser = 0x0400;
constexpr std::uint32_t kWmSetFocus = 0x0007;  // wParam: the window that lost the focus
constexpr std::uint32_t kWmKillFocus = 0x0008; // wParam: the window that gets the focus
constexpr std::uint32_t kWmTimer = 0x0113;     // wParam: the timer's identifier

// Creates a window owned by the calling thread. Handles are never reused while the
// process runs, so a stale handle is simply not a window. When the thread ends, its
// windows are destroyed. An empty procedure answers every message with 0.
WindowHandle createWindow(WindowProc procedure);
// Destroys the window: later posts and sends to it fail; pending posts are dropped and
// waiting senders released with result 0. Only the owning thread may destroy it.
bool destroyWindow(WindowHandle window);
bool isWindow(WindowHandle window);

bool postMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                 std::intptr_t lParam);
// Waits without limit; 0 when the handle is not a window.
std::intptr_t sendMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam);
// Gives up after timeoutMs (the message may still run later); false then, or when the
// handle is not a window.
bool sendMessageTimeout(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                        std::intptr_t lParam, std::uint32_t timeoutMs, std::intptr_t* result);

// Runs everything pending for the calling thread's windows (sends first, then posts in
// order) and returns how many messages ran. Posts queued meanwhile wait for the next call.
// An exception from a procedure propagates; a sender waiting on that message gets 0.
int processMessages();
// Waits up to timeoutMs for something to arrive for this thread, then runs it. Returns
// how many messages ran.
int waitMessages(std::uint32_t timeoutMs);
// Called, from any thread, whenever a message is queued for the calling thread's
// windows; a UI toolkit uses it to schedule processMessages() on its own loop. Pass an
// empty function to remove it; once this returns the old function is not running and is
// not called again.
void setQueueWakeup(std::function<void()> wakeup);

// The window's surface. setWindowSurface() (re)creates it at the given client size (32-bit
// pixels, filled black); 0 × 0 removes it. clientSize() is the surface's size, or 0 × 0.
// A width or height of 0 removes it too; negative sizes are refused. Waits while another
// thread holds the window's context.
bool setWindowSurface(WindowHandle window, int width, int height);
Size clientSize(WindowHandle window);
// Called after a releaseWindowDC() on that window, on the releasing thread: the owner
// schedules a repaint of its view.
void setWindowInvalidate(WindowHandle window, std::function<void()> invalidate);

// GetDC: a context that draws into the window's surface, holding the surface's lock until
// releaseWindowDC(); null when the handle is not a window or it has no surface. Each get
// starts with no clip and the default brush; a nested get on the same thread returns the
// same context. Release on the thread that got it. The context stays usable until released
// even if the window is destroyed or its surface replaced meanwhile.
DeviceContext* getWindowDC(WindowHandle window);
void releaseWindowDC(WindowHandle window, DeviceContext* context);
// Runs f with the surface locked (the owner presenting it); false without a surface.
bool withWindowSurface(WindowHandle window, const std::function<void(const Bitmap&)>& f);

// GetParent / SetParent: the tree is only bookkeeping (no clipping or layout). A parent
// must be a window; 0 makes the window top-level. A window cannot become its own ancestor.
// Destroying a window leaves its children with parent 0.
bool setWindowParent(WindowHandle window, WindowHandle parent);
WindowHandle windowParent(WindowHandle window); // 0 for a top-level window or no window
// GetAncestor(GA_ROOT): the top-level window above (or at) window; 0 for no window.
WindowHandle topLevelWindow(WindowHandle window);

// SetPropW / GetPropW / RemovePropW: a value under a name, per window. Setting on a handle
// that is not a window fails; reading a missing property gives 0.
bool setWindowProperty(WindowHandle window, std::string_view name, std::uintptr_t value);
std::uintptr_t windowProperty(WindowHandle window, std::string_view name);
std::uintptr_t removeWindowProperty(WindowHandle window, std::string_view name);

// RegisterWindowMessageW: the same number for the same name (exact bytes) for the whole
// process, from 0xC000 to 0xFFFF; 0 for an empty name or when the range is used up.
std::uint32_t registerWindowMessage(std::string_view name);

// SetTimer / KillTimer: every periodMs (at least 10) the window gets kWmTimer with wParam
// id, posted from the process's timer thread. A tick is not posted while the previous one
// of that timer waits in the queue. Setting an existing id restarts it with the new
// period. Returns id, or 0 when window is not a window or id is 0. Timers end with their
// window. After killTimer() no tick is posted any more; one already queued still arrives.
std::uintptr_t setTimer(WindowHandle window, std::uintptr_t id, std::uint32_t periodMs);
bool killTimer(WindowHandle window, std::uintptr_t id);

// SetFocus / GetFocus: the process's keyboard-focus window. Moving the focus sends
// kWmKillFocus to the window that had it and kWmSetFocus to the new one (waiting sends);
// 0 takes the focus away. Returns the window that had it; a handle that is not a window
// leaves the focus alone and returns 0. A destroyed window loses the focus.
WindowHandle setFocus(WindowHandle window);
WindowHandle focusWindow();

} // namespace norvi::os
