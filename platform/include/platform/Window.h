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
#pragma once

#include "platform/Raster.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace norvi::os {

using WindowHandle = std::uintptr_t; // HWND; 0 is no window
using WindowProc = std::function<std::intptr_t(std::uint32_t message, std::uintptr_t wParam,
                                               std::intptr_t lParam)>;

constexpr std::uint32_t kWmUser = 0x0400;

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

// A long operation on a thread that owns windows (an export's run) calls dispatchPending()
// between its steps: the thread's pending messages run as in processMessages(), then the
// thread's busy hook, through which a UI toolkit dispatches its own events so that its
// windows repaint and take input meanwhile. Returns how many platform messages ran.
int dispatchPending();
// Sets the calling thread's busy hook; an empty function removes it. Returns the previous
// one, so that a caller can put it back.
std::function<void()> setBusyHook(std::function<void()> hook);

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

} // namespace norvi::os
