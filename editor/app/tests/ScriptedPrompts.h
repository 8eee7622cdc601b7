// Prompts answered by the test: questions and file choices come from queues, and every
// question asked is kept.
#pragma once

#include "Prompts.h"

#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace norvi::editor::test {

// Each kind of prompt has its own queue, used from the front, so a test fills it in the order in
// which the prompts will come. The requests are recorded as well, for checks afterwards.
class ScriptedPrompts : public IPrompts {
public:
    struct Asked {
        QString text;
        QString caption;
        Buttons buttons;
    };

    Answer Ask(QWidget*, const QString& text, const QString& caption, Buttons buttons) override {
        asked.push_back({text, caption, buttons});
        // Plain messages are recorded but take nothing from the queue, so a test queues answers
        // for real questions only.
        if (buttons == Buttons::Ok)
            return Answer::Ok;
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected question: " << text.toStdString();
            // The test has already failed here; the caller still gets a refusal that its buttons
            // can give, since YesNo has no Cancel.
            return buttons == Buttons::YesNo ? Answer::No : Answer::Cancel;
        }
        const Answer answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::optional<std::u16string> ChooseFile(QWidget*, FileKind kind, const QString&) override {
        fileKinds.push_back(kind);
        // An empty queue means a cancelled dialog and is no failure, unlike in Ask(). A queued
        // nullopt cancels too but keeps its place: {nullopt, path} cancels the first request and
        // answers the second.
        if (files.empty())
            return std::nullopt;
        std::optional<std::u16string> file = files.front();
        files.pop_front();
        return file;
    }

    std::optional<SaveFileChoice> ChooseSaveFile(QWidget*,
                                                 const SaveFileRequest& request) override {
        saveRequests.push_back(request);
        if (saveChoices.empty())
            return std::nullopt;
        std::optional<SaveFileChoice> choice = saveChoices.front();
        saveChoices.pop_front();
        return choice;
    }

    // Plays the user's part in the dialog and returns its result.
    using DialogScript = std::function<int(QDialog&)>;
    int RunDialog(QDialog& dialog) override {
        if (dialogs.empty()) {
            ADD_FAILURE() << "unexpected dialog";
            return 0;
        }
        // Taken off the queue before it runs, so a script that leads to another dialog finds the
        // next script in front.
        DialogScript script = std::move(dialogs.front());
        dialogs.pop_front();
        return script(dialog);
    }

    std::vector<Asked> asked;
    std::deque<DialogScript> dialogs;
    std::deque<Answer> answers;
    std::deque<std::optional<std::u16string>> files;
    std::vector<FileKind> fileKinds;
    std::vector<SaveFileRequest> saveRequests;
    std::deque<std::optional<SaveFileChoice>> saveChoices;
};

} // namespace norvi::editor::test
