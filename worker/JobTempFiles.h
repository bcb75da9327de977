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
    // mode. False when the name is taken by a file or a link the job did not make: nothing may be
    // written there, as its maker could read or change what is. Any other failure (a folder at
    // the name, a folder that cannot be written) is left to the write, which fails and says why.
    bool addPrivate(const QString& path);
    // The file has been moved away (or is otherwise no longer the job's to remove).
    void release(const QString& path);
    void removeAll();

private:
    QString m_protectedInput;
    QStringList m_paths;
};
