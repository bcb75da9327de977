#pragma once
// The settings editor's compiled-in look: its style-sheet rules (":/Style/settings.qss") and the
// icons its widgets name under ":/Style/Images/". The module is static, so its resources are
// registered explicitly once by the program (and by the tests) before any widget is built.

#include <QString>

namespace settings {

void registerResources();
// The rules of ":/Style/settings.qss", to be joined to the application style sheet.
QString styleSheet();

}  // namespace settings
