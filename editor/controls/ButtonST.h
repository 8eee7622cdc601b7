// Bitmap button drawn over a dialog's button: a check box or push button that shows one of
// two pictures, each copied through the mask of its transparent colour.
#pragma once

#include "platform/Resources.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <cstdint>

class QAbstractButton;

namespace norvi::editor {

class CButtonST : public QObject {
    Q_OBJECT
public:
    // Takes over the drawing of `button` (a second attach returns the same object). A check
    // box or checkable button becomes a check-box bitmap button whose check state only
    // setCheck changes; a click is reported by the button's clicked signal as before.
    static CButtonST* attach(QAbstractButton* button);

    // The first picture and, optionally, the second, each with the colour that lets the
    // background show. False for a null first picture.
    bool setBitmaps(const QImage& first, QColor firstTransparent, const QImage& second = {},
                    QColor secondTransparent = {});
    // The same from bitmap resources; second 0 for none. False when a bitmap is missing.
    bool setBitmaps(const os::ResourceModules& modules, std::uint32_t first,
                    QColor firstTransparent, std::uint32_t second, QColor secondTransparent);

    void setTooltipText(const QString& text);

    void setCheck(bool checked);
    bool getCheck() const { return checked_; }

    bool isCheckBox() const { return checkBox_; }
    // A push button that the template made the default button.
    bool isDefault() const { return default_; }
    QAbstractButton* button() const { return button_; }

    // 0 when the first picture is shown now, 1 for the second.
    int shownPicture() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit CButtonST(QAbstractButton* button);
    void paint();

    QAbstractButton* button_;
    bool checkBox_ = false;
    bool default_ = false;
    bool checked_ = false;
    bool hover_ = false;
    QImage first_;  // masked: transparent pixels have alpha 0
    QImage second_; // may be null
};

} // namespace norvi::editor
