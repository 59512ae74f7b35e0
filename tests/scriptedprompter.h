#pragma once

#include <deque>
#include <vector>

#include <QFileInfo>
#include <QString>

#include "pages/common/prompter.h"

// Answers the program's message boxes and file dialogs in tests and records
// what they showed. Questions are answered from `answers` (Yes when it is
// empty); file dialogs return `openPath` / `savePath` (empty: cancelled),
// with the default extension added as the real dialog does.
class CScriptedPrompter : public CPrompter {
public:
    struct Shown {
        QString kind; // "message", "question", "open", "save"
        QString text;
        QString title;
        QuestionDefault byDefault = QuestionDefault::Yes; // a question's answer to Enter
    };

    CScriptedPrompter() { SetPrompter(this); }
    ~CScriptedPrompter() override { SetPrompter(nullptr); }

    void Message(QWidget*, const QString& text, const QString& title) override
    {
        shown.push_back({"message", text, title});
    }
    bool Question(QWidget*, const QString& text, const QString& title,
                  QuestionDefault byDefault = QuestionDefault::Yes) override
    {
        shown.push_back({"question", text, title, byDefault});
        if (answers.empty())
            return true;
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }
    QString OpenFileName(QWidget*, const CFileDialogSetup& setup) override
    {
        shown.push_back({"open", setup.filter, setup.defaultSuffix});
        return WithSuffix(openPath, setup);
    }
    QString SaveFileName(QWidget*, const CFileDialogSetup& setup) override
    {
        shown.push_back({"save", setup.filter, setup.defaultSuffix});
        return WithSuffix(savePath, setup);
    }

    // Texts of the message boxes shown, in order.
    std::vector<QString> Messages() const
    {
        std::vector<QString> texts;
        for (const Shown& s : shown)
            if (s.kind == "message")
                texts.push_back(s.text);
        return texts;
    }
    std::vector<QString> Questions() const
    {
        std::vector<QString> texts;
        for (const Shown& s : shown)
            if (s.kind == "question")
                texts.push_back(s.text);
        return texts;
    }

    std::vector<Shown> shown;
    std::deque<bool> answers;
    QString openPath;
    QString savePath;

private:
    static QString WithSuffix(const QString& path, const CFileDialogSetup& setup)
    {
        if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty())
            return path;
        return path + "." + setup.defaultSuffix;
    }
};
