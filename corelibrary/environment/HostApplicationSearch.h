#pragma once
// The search for the installed image editor that the library can run inside. The roots are
// parameters so that the walk can be exercised on folders other than the user's real ones.

#include <QString>

namespace lmv::env_detail {

// The editor's application bundle with the highest version found below preferencesRoot (its
// "... Paths" preference files) and directly inside applicationsRoot; empty when none is found.
QString findImageEditorBundle(const QString& preferencesRoot, const QString& applicationsRoot);

} // namespace lmv::env_detail
