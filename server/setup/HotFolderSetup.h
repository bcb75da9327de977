#pragma once
// Prepares a folder for a quick start: FOLDER/input, output, rejected and originals, and a
// hot-folder channel that watches FOLDER/input and starts with the server, added to the channels
// file unless one already watches that folder. Every other channel of the file is kept as it is.

#include <QString>

struct HotFolderSetupResult {
    bool ok = false;
    bool added = false;       // false when a channel already watched the input folder
    QString channelName;      // the channel that watches it
    QString inputFolder;
    QString outputFolder;
    QString error;
};

// The preset the new channel corrects with: a plain look among the built-in presets.
extern const char* const HotFolderSetupPresetGroup;
extern const char* const HotFolderSetupPresetName;

HotFolderSetupResult ensureHotFolderChannel(const QString& channelsFile, const QString& baseFolder);
