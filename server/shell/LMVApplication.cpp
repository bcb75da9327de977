/*
 * Reports the platform's file-open events as a signal, then passes them to the base class like
 * other events.
 */
#include "shell/LMVApplication.h"

#include <QFileOpenEvent>

LMVApplication::LMVApplication(int& argc, char** argv)
    : SingleApplication(argc, argv, true, Mode::PerUser, ConnectTimeoutMs)
{
}

bool LMVApplication::event(QEvent* event)
{
    if (event->type() == QEvent::FileOpen) {
        // The signal takes a non-const reference, so the path needs a named variable.
        QString path = static_cast<QFileOpenEvent*>(event)->file();
        emit requestOpenFile(path);
    }
    return SingleApplication::event(event);
}
