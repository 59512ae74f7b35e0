#pragma once

#include <string>

#include <QString>

// Writes `bytes` to `path` atomically: to a temporary file beside it, which
// replaces the file only once everything is written. False on any failure,
// with an existing file left as it was and no partial file behind.
bool SaveFileAtomically(const QString& path, const std::string& bytes);
