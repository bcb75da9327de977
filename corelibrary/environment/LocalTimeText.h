#pragma once
// The local time as text for log lines, safe from any thread at any moment.

#include <QByteArray>

namespace lmv {

// Local time as ISO 8601 without offset ("2026-12-14T10:00:59"), or an empty text when the clock
// cannot be read. Qt 5's local-time conversion can hand back an invalid date to threads that race
// its first use, which left log lines without a time; localtime_r has no such start-up state.
QByteArray isoLocalTimeNow();

} // namespace lmv
