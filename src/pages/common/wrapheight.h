#pragma once

class QWidget;

// A window laid out with labels that wrap their text is made as tall as its
// layout needs at the window's width, each time the width or a text
// changes: a window takes only its layout's least size by itself, which for
// a wrapping label is its text on the fewest lines any width could give,
// and the lines beyond are cut off. `window` must have its layout.
void KeepTallEnoughForWrappedText(QWidget* window);
