// The questions, messages and file choices of the main window. Tests answer them in
// place of a person.
#pragma once

#include <QString>
#include <optional>
#include <string>

class QDialog;
class QWidget;

namespace norvi::editor {

class IPrompts {
public:
    enum class Buttons { Ok, YesNo, YesNoCancel };
    enum class Answer { Ok, Yes, No, Cancel };
    // Sound: an existing sound file; its filter is complete (descriptions with patterns,
    // separated by ";;").
    enum class FileKind { Open, SaveAs, Sound };

    virtual ~IPrompts() = default;
    // MessageBoxW: a message with OK only reports a failure (warning icon); questions carry
    // the question icon.
    virtual Answer Ask(QWidget* owner, const QString& text, const QString& caption,
                       Buttons buttons) = 0;
    // GetOpenFileNameW / GetSaveFileNameW: the chosen path, nothing on Cancel. filter is
    // the description shown for the "*.nrf" pattern.
    virtual std::optional<std::u16string> ChooseFile(QWidget* owner, FileKind kind,
                                                     const QString& filter) = 0;
    // Runs a modal dialog; its result code (QDialog::Accepted or Rejected).
    virtual int RunDialog(QDialog& dialog) = 0;
};

} // namespace norvi::editor
