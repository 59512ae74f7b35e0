#pragma once

class QWidget;

// Accessible names for the windows laid out with Qt layouts, which declare
// no names of their own: gives every control under `root` without an
// accessible name one, from what a sighted user reads beside it: its
// caption, the label to its left or above it (which also becomes its buddy),
// its tooltip's first sentence, or the group box around it. A control
// without a tooltip gets a description: the group it sits in, or its name.
// Names given here are given again on the next call, so they follow a
// changed label or tooltip; names set by hand (a template row's name, a
// window's own) are kept. The template pages name their controls in their
// control tables; this is the fallback for everything else.
void NameForAccessibility(QWidget* root);
