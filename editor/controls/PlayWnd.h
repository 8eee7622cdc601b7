// The preview window. The player paints screen images into the surface of view() from its
// own thread and keeps a screen-sized copy in the memory picture of DrawContext(); this
// window repaints from that picture when it is resized or shown again, and shows the plain
// background colour while the preview position is 0 or after ClearPicture().
// The player must be given another view (or none) before this window is destroyed: it
// paints through the context from its own thread.
#pragma once

#include "platform/Raster.h"
#include "platform/Window.h"

#include <QWidget>
#include <cstdint>
#include <memory>

namespace norvi::qt {
class SurfaceWidget;
}

namespace norvi::editor {

class CPlayWnd : public QWidget {
    Q_OBJECT
public:
    static constexpr os::ColorRef kBackground = os::rgb(0, 128, 128);

    explicit CPlayWnd(QWidget* parent = nullptr);
    ~CPlayWnd() override;

    // The view window for the player (the surface the player paints into).
    os::WindowHandle View() const;
    // The drawing context for the player. The first call creates the screen-sized picture,
    // paints the window with the background colour and copies the window into it.
    os::DeviceContext* DrawContext();
    void SetPreviewPos(std::uint32_t ms) { previewPos_ = ms; }
    std::uint32_t PreviewPos() const { return previewPos_; }
    // Makes the window and the picture plain until the player draws again.
    void ClearPicture();
    // The player is about to draw the picture at position 0 (a recording was just opened):
    // a pending clear is done first, and the picture is kept at position 0 until the next
    // clear.
    void ShowPictureAtStart();
    // Repaints the window from the picture (the window was uncovered or its owner wants
    // its children redrawn).
    void Invalidate();

    // The picture's size: the screen's, measured at creation.
    os::Size PictureSize() const { return pictureSize_; }
    bool HasPicture() const { return picture_ != nullptr; }
    // The picture's pixel at (x, y), 0 without a picture.
    os::ColorRef PicturePixel(int x, int y) const;
    os::Size LastClientSize() const { return lastClient_; }
    bool SizeChangePending() const { return sizeChanged_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void EraseBackground();
    void RequestErase();

    qt::SurfaceWidget* surface_ = nullptr;
    os::Size pictureSize_{1024, 768};
    std::unique_ptr<os::Bitmap> picture_;
    // Selects the picture for the player, which uses it from its own thread.
    os::DeviceContext playerContext_;
    // Selects the picture for this window's own copies, so that the two threads never
    // share a context's state.
    os::DeviceContext ownContext_;
    bool erase_ = false;
    bool justCreated_ = false;
    bool keepAtStart_ = false;
    bool sizeChanged_ = false;
    bool erasePending_ = false;
    os::Size lastClient_;
    std::uint32_t previewPos_ = 0;
};

} // namespace norvi::editor
