#pragma once
// Whether the libraries the platform opens by file name at run time (the correction engine and the
// red-eye library) open from a library folder. Without them no image can be corrected, and the
// platform's own failure is only a status number: this names the file and the loader's reason, so
// the worker can say it in the job's log line and the server once at start.

#include <QString>

struct PlatformLibraryProblem {
    QString path;   // empty when every library opened
    QString reason; // the loader's text
    bool isEmpty() const { return path.isEmpty(); }
};

PlatformLibraryProblem findPlatformLibraryProblem(const QString& libraryFolder);
