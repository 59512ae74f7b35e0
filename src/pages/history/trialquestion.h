#pragma once

#include <QString>

class CHistoryDb;
class QWidget;
class ServoPG;
struct HistoryTrial;

// A sweep killed before it wrote its original back leaves an unfinished
// trial in the history (CHistoryDb::UnfinishedTrial). At start-up the
// windows ask about it ("P(Run) 50 is a trial value from an unfinished tune
// on ...; the original was 30: put it back?"); Yes puts the configuration of
// before the sweep on the PROGRAM page, where WRITE puts it on the servo (and
// the trial ends with that write). The question goes through the prompter.
// The note for the status bar, or empty when nothing was asked or No.
QString OfferTrialPutBack(QWidget* owner, CHistoryDb& store, ServoPG& page);

// "P(Run) 50 is a trial value from an unfinished tune on 2026-12-15 12:34;
// the original was 30", in the windows' local time.
QString TrialQuestionText(const HistoryTrial& trial);
