/*
 * Words the question about a sweep trial left unfinished and, after a Yes, loads the configuration
 * from before the sweep into the PROGRAM page. OfferTrialPutBack asks the store for the trial, and
 * with none open returns before any question.
 */
#include "pages/history/trialquestion.h"

#include <algorithm>

#include "history/historydb.h"
#include "pages/common/prompter.h"
#include "pages/history/historytexts.h"
#include "pages/program/servopg.h"
#include "settings/settingvalues.h"

QString TrialQuestionText(const HistoryTrial& trial)
{
    const RegisterImage before = RegisterImageOf(trial.original);
    SweepTrialWords words;
    // The words are used only when this succeeds; otherwise the sentence names just the source and
    // the time, so there is still a question to ask.
    if (!ReadSweepTrial(trial.source.toStdString(), before, &words))
        return QStringLiteral("\"%1\" wrote a trial value in an unfinished sweep on %2")
            .arg(trial.source, HistoryTimeText(trial.time));
    return QStringLiteral("%1 %2 is a trial value from an unfinished tune on %3; the original was %4")
        .arg(QString::fromUtf8(words.setting->label), QString::fromStdString(words.tried),
             HistoryTimeText(trial.time), QString::fromStdString(words.original));
}

QString OfferTrialPutBack(QWidget* owner, CHistoryDb& store, ServoPG& page)
{
    const HistoryValue<HistoryTrial> trial = store.UnfinishedTrial();
    if (!trial.value.Open())
        return QString();
    const QString text = TrialQuestionText(trial.value);
    if (!AskQuestion(owner, text + QStringLiteral(": put it back?"), QStringLiteral("Unfinished sweep")))
        return QString();
    page.LoadImage(trial.value.original.data());
    return QStringLiteral("The configuration before the sweep is on the PROGRAM page: WRITE puts it on the servo.");
}
