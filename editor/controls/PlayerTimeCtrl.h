// The main window's read-only position display: position, '/', total, as hh:mm:ss.t each.
// Its window title carries the text by which other editors recognise the main window.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

namespace norvi::editor {

class CPlayerTimeCtrl : public QWidget {
    Q_OBJECT
public:
    struct Parts {
        std::uint16_t hours = 0;
        std::uint16_t minutes = 0;
        std::uint16_t seconds = 0;
        std::uint16_t tenths = 0;
    };

    // windowText becomes the window title (the main window passes its identity marker).
    explicit CPlayerTimeCtrl(QWidget* parent = nullptr, const QString& windowText = {});
    ~CPlayerTimeCtrl() override;

    void SetPos(std::uint32_t ms);
    void SetTotal(std::uint32_t ms);
    std::uint32_t GetPos() const;
    // Position and total back to 0.
    void Reset();
    // Text extent + 4 wide, + 2 high.
    void SizeToText();

    bool IsInitialised() const { return initialised_; }
    QString Text() const;

    static Parts Split(std::uint32_t ms);
    static QString Format(const Parts& parts);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Redraw();

    Parts pos_;
    Parts total_;
    bool initialised_ = false;
};

} // namespace norvi::editor
