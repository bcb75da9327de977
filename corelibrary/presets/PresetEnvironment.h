#pragma once
// The application-environment answers the preset code needs: language, preset file suffixes,
// the sub-category switch and whether scene-detection models are present. They stand in for the
// matching static members of Environment (and FileUtils::mkdirForFile) and return what those
// return; the seams marked "ForTests" let tests play a system with or without scene detection.

#include <QString>

#include <functional>

namespace lmv::presetenv {

// The user-interface language: the part of the locale's BCP 47 name before the first "-".
QString languageIsoCode();

// ".preset" and ".crop".
QString presetExtension();
QString cropPresetExtension();

// While set (from start-up on), position-based group operations work on visible presets only.
bool hideSubcategoryPresets();

// Whether the system runs with a scene-detection engine.
bool hasAiEngine();

// The separately installed model pack a scene-detection model id belongs to; empty for others.
QString protectedKmfProductID(int id);

// Whether the scene-detection model of the id is installed.
bool hasModelForSDuid(int uid);

// Makes sure the folder that will hold `path` exists.
bool mkdirForFile(const QString& path);

void setAiEngineForTests(bool present);
void setInstalledModelsForTests(std::function<bool(int)> installed);

} // namespace lmv::presetenv
