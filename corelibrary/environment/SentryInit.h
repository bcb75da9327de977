#pragma once
// Hooks of a crash-report service. No such service is used: the programs call them at start and
// on every exit path, and they do nothing.

#include <QString>

class SentryInit {
public:
    static void init(const QString& programName, const QString& programFolder);
    static void setUser(const QString& user);
    static void close();
};
