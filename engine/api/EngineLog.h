// The engine's log: one line on standard error for what a caller should learn about but that is
// no failure of the call (an outside value that was limited or set aside). The programs that load
// the engine route their standard error into their own logs.
#pragma once

namespace lmv::api {

// printf-style text; the line gets the "LumivoPro: " prefix and its newline, and is written with
// one write() so that lines of several threads never interleave.
void engineLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace lmv::api
