/*
 * Formats a message behind a fixed prefix in a stack buffer and writes it to standard error,
 * giving up silently if formatting or writing fails.
 */
#include "api/EngineLog.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace lmv::api {

void engineLog(const char* format, ...) {
  static const char kPrefix[] = "LumivoPro: ";
  char line[1024];
  memcpy(line, kPrefix, sizeof kPrefix - 1);
  const size_t room = sizeof line - (sizeof kPrefix - 1) - 1;  // one byte for the newline
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(line + sizeof kPrefix - 1, room + 1, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the untruncated length, so it is capped at room, here 1012; the newline then
  // overwrites the terminator.
  size_t length = sizeof kPrefix - 1 + (static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
  line[length++] = '\n';
  ssize_t written = 0;
  while (static_cast<size_t>(written) < length) {
    const ssize_t w = write(STDERR_FILENO, line + written, length - static_cast<size_t>(written));
    if (w <= 0) return;
    written += w;
  }
}

}  // namespace lmv::api
