#pragma once

#include <QString>
#include <QStringList>

// The temporary files one job makes on its way (the upscaled input, the intermediate correction,
// a cloud result not yet moved). Whichever way the job ends, they are removed with it; the job's
// own input is never among them.
class JobTempFiles
{
public:
    explicit JobTempFiles(const QString& protectedInput);
    ~JobTempFiles();
    JobTempFiles(const JobTempFiles&) = delete;
    JobTempFiles& operator=(const JobTempFiles&) = delete;

    void add(const QString& path);
    // Creates `path` empty, for this user alone, and adds it: every later write over it keeps that
    // mode. A path that exists already is left as it is and not added.
    void addPrivate(const QString& path);
    // The file has been moved away (or is otherwise no longer the job's to remove).
    void release(const QString& path);
    void removeAll();

private:
    QString m_protectedInput;
    QStringList m_paths;
};
