#pragma once
// The non-interactive steps of the debugging-data export, kept apart from the dialogs that drive
// them so that they can run on their own.

#include <QString>

namespace lmv::env_detail {

// The text of the system-information file: version, operating system, processor, screens, Qt.
QString systemInformationText();

// Writes the system-information file; false when it cannot be written.
bool writeSystemInformation(const QString& path);

// Copies dataFolder into stagingFolder (as its sub-folder of the same name) and zips the staging
// folder's contents to zipPath. The archive is built beside the staging folder first and only
// then moved to zipPath, so an archive already there is replaced whole, never updated in place,
// and is left untouched when zipping fails. False when the zip tool fails or times out.
bool archiveDataFolder(const QString& dataFolder, const QString& stagingFolder, const QString& zipPath);

} // namespace lmv::env_detail
