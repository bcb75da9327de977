// The main window's menu bar and the dialogs it opens from there.

#include "shell/ZUNMainWindow.h"

#include "shell/AboutDialog.h"

#include <QCoreApplication>

void ZUNMainWindow::showAboutDialog()
{
    AboutDialog dialog(QCoreApplication::applicationName(), QCoreApplication::applicationVersion(), this);
    dialog.exec();
}
