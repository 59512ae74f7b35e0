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
    };

    CScriptedPrompter() { SetPrompter(this); }
    ~CScriptedPrompter() override { SetPrompter(nullptr); }

    void Message(QWidget*, const QString& text, const QString& title) override
    {
        shown.push_back({"message", text, title});
    }
    bool Question(QWidget*, const QString& text, const QString& title) override
    {
        shown.push_back({"question", text, title});
        if (answers.empty())
            return true;
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }
    QString OpenFileName(QWidget*, const CFileDialogSpec& spec) override
    {
        shown.push_back({"open", spec.filter, spec.defaultSuffix});
        return WithSuffix(openPath, spec);
    }
    QString SaveFileName(QWidget*, const CFileDialogSpec& spec) override
    {
        shown.push_back({"save", spec.filter, spec.defaultSuffix});
        return WithSuffix(savePath, spec);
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
    static QString WithSuffix(const QString& path, const CFileDialogSpec& spec)
    {
        if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty())
            return path;
        return path + "." + spec.defaultSuffix;
    }
};
