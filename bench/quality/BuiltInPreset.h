// The parameter stack of one built-in preset, found by its group's and its own English names, as
// the program's own preset files hold it. Shared by the hand-run quality tools.
#pragma once

#include "document/QLMVParams.h"

#include <QString>

#include <memory>

// Null when no built-in group of that name holds a preset of that name.
std::unique_ptr<QLMVParams> builtInPreset(const QString& groupName, const QString& presetName);
