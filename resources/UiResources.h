#pragma once
// The server window's look, compiled in: the application style sheet ":/Style/fleetrun-stylesheet.css",
// the shared dialogs' ":/Style/dialog-styles.css", the icons under ":/Style/Images/" and ":/images/",
// and the "Open Sans" font ":/Fonts/OpenSans-Regular.ttf" (from Debian's fonts-open-sans).

class QApplication;

namespace lumivo {

// Registers the resources; call once at start, before anything loads them.
void registerUiResources();

// What the server's start-up does to the application's look: the style sheet (its bytes up to a
// first NUL byte), the disabled "Light" palette role made transparent and "Open Sans" 12 pt as the
// application font. Missing resources leave Qt's own look. Tests that render the window use it too.
void applyApplicationLook(QApplication* app);

} // namespace lumivo
