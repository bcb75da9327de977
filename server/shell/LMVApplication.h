#pragma once
// The server's application object: a single-instance application that allows secondaries (they
// send their message and end), per user, with a 1000 ms connection time-out.

#include "shell/SingleApplication.h"

class LMVApplication : public SingleApplication
{
    Q_OBJECT
public:
    static constexpr int ConnectTimeoutMs = 1000;

    LMVApplication(int& argc, char** argv);
    bool event(QEvent* event) override;

signals:
    void requestOpenFile(QString& path);
};
