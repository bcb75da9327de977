#pragma once
// Text that came from outside the server (paths, channel names, host names, manifest contents)
// must not break a log line: a line feed in it would start a new line that reads like one the
// server wrote.

#include <QString>

// The text with CR as "\r", LF as "\n", TAB as "\t" and every other control character (C0, DEL,
// C1, and the Unicode line and paragraph separators) as "\xNN" or "\u{NNNN}"; anything else as is.
QString logSafe(const QString& text);
