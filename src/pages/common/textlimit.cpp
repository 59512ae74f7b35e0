#include "pages/common/textlimit.h"

#include <algorithm>

#include <QLineEdit>
#include <QLocale>

CTextLimitValidator::CTextLimitValidator(QLineEdit* edit, int chars, bool digitsOnly)
    : QValidator(edit)
    , m_edit(edit)
    , m_nChars(chars)
    , m_bDigitsOnly(digitsOnly)
    , m_accepted(edit->text())
{
}

QValidator::State CTextLimitValidator::validate(QString& input, int& /*pos*/) const
{
    // setText clears the modified flag before it validates; a user's change
    // (typing, pasting, dropping) sets it. An undo back to the text the
    // program set clears it again, and is let through like that text.
    if (!m_edit->isModified()) {
        m_accepted = input;
        return Acceptable;
    }

    // The change replaced the middle of the old text by the middle of the new
    // one; what the two share at either end stayed.
    const QString& old = m_accepted;
    const int shorter = static_cast<int>(std::min(old.size(), input.size()));
    int prefix = 0;
    while (prefix < shorter && old[prefix] == input[prefix])
        ++prefix;
    int suffix = 0;
    while (suffix < shorter - prefix && old[old.size() - 1 - suffix] == input[input.size() - 1 - suffix])
        ++suffix;
    const QStringView added = QStringView(input).mid(prefix, input.size() - prefix - suffix);

    if (!added.isEmpty()) {
        if (m_bDigitsOnly && !std::all_of(added.begin(), added.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return Invalid;
        if (m_nChars > 0 && input.size() > m_nChars)
            return Invalid;
    }
    m_accepted = input;
    return Acceptable;
}

namespace {
// The user's language, as the default locale gives it (the system's unless
// the program set another).
bool ChineseUser()
{
    const QStringList languages = QLocale().uiLanguages();
    const QString first = languages.isEmpty() ? QLocale().name() : languages.first();
    return first.startsWith(QLatin1String("zh"));
}
} // namespace

QString NotIntegerText()
{
    return ChineseUser() ? QStringLiteral("请输入一个整数。") : QStringLiteral("Please enter an integer.");
}

QString OutOfRangeText(int low, int high)
{
    return (ChineseUser() ? QStringLiteral("请输入一个在 %1 和 %2 之间的整数。")
                          : QStringLiteral("Please enter an integer between %1 and %2."))
        .arg(low)
        .arg(high);
}
