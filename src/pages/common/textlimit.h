#pragma once

#include <QString>
#include <QValidator>

class QLineEdit;

// What a user may type or paste into an edit box: at most `chars`
// characters in all (0: any number), and digits only if `digitsOnly`.
//
// The rules judge the user's change, not the whole text: a keystroke or a
// paste that would leave more than `chars` characters is refused whatever
// the box held before, and only the characters the user adds must be
// digits. Deleting is always allowed. Text the program sets (setText, which
// clears the box's modified flag) is taken as it is, so a longer value from
// the servo or from a file still shows whole.
class CTextLimitValidator : public QValidator {
    Q_OBJECT
public:
    CTextLimitValidator(QLineEdit* edit, int chars, bool digitsOnly);

    State validate(QString& input, int& pos) const override;

private:
    QLineEdit* m_edit;
    int m_nChars;
    bool m_bDigitsOnly;
    // The text the box held after the last change that was let through.
    mutable QString m_accepted;
};

// The messages of an entry check, in the user's language as a toolkit's own
// messages are: Chinese when the locale's first UI language is Chinese,
// English otherwise. An entry that is not an integer:
QString NotIntegerText();
// An integer outside low..high:
QString OutOfRangeText(int low, int high);
