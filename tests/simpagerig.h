#pragma once

#include <memory>

#include <QString>

#include "pagedriver.h"
#include "scriptedprompter.h"
#include "simlink.h"

// One page on a simulated programmer, with the prompter that answers its
// message boxes and file dialogs, driven through its controls as a user
// would. The page goes before the link it uses.
template <class Page>
struct SimPageRig : SimLink {
    using SimLink::SimLink;

    void Click(int id) { pagedriver::Click(*page, id); }
    void Type(int id, const QString& text) { pagedriver::Type(*page, id, text); }
    void Drag(int id, int position) { pagedriver::Drag(*page, id, position); }
    QString Text(int id) const { return pagedriver::Text(*page, id); }
    int Position(int id) const { return pagedriver::Position(*page, id); }
    bool Enabled(int id) const { return page->Control(id)->isEnabled(); }

    CScriptedPrompter prompter;
    std::unique_ptr<Page> page;
};
