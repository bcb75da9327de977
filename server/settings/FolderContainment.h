#pragma once
// Whether one folder lies in another, judged on the paths rather than on what exists: the settings
// are checked while folders are still being typed, and a folder that the server will only create
// when the channel starts must count as much as one that is already there.

#include <QString>

namespace settings {

// True when `child` is `parent` or lies below it. Absolute paths are resolved as far as they
// exist (symbolic links followed), the missing rest compared as written, whole components only.
// Relative paths (a target channel's folders, relative to each file) are compared with relative
// paths only. An empty path contains nothing and lies in nothing.
bool folderContains(const QString& parent, const QString& child);
// Either path contains the other.
bool foldersOverlap(const QString& a, const QString& b);

}  // namespace settings
