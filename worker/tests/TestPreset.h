#pragma once
// The correction preset the worker tests and the worker benchmark put into their private home,
// and a job that asks for it.

#include "environment/Environment.h"
#include "messages/JobAssignmentMessage.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QUuid>

namespace workertest {

// The test's own correction preset, "Test" in the group "Tests": tone and colour corrections that
// visibly change a photograph and need neither faces nor scene models.
inline QByteArray testPresetFile()
{
    return QByteArrayLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<profiles><group><names><name lang=\"en\">Tests</name></names>"
        "<profile><names><name lang=\"en\">Test</name></names><uid>9001</uid><LVVersion>6</LVVersion>"
        "<correction><bGroupTone>true</bGroupTone><bGroupColor>true</bGroupColor><exposureOn>true</exposureOn>"
        "<aggressive>2</aggressive><contrastOn>true</contrastOn><contrast>80</contrast><TCCOn>true</TCCOn>"
        "<TCC>60</TCC><DCFOn>true</DCFOn><DCF>1</DCF></correction></profile></group></profiles>\n");
}

// Writes the test preset into the user preset folder of the current home, made first as the
// worker's start-up makes it (the shared folder is found from the application folder's parent).
inline bool installTestPreset()
{
    Environment::ensurePathsExist();
    const QString folder = Environment::presetsLocation();
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/Tests.preset"));
    return file.open(QIODevice::WriteOnly) && file.write(testPresetFile()) == testPresetFile().size();
}

// A job for the test preset: the server's defaults, quality 93.
inline JobAssignmentMessage testJob(const QString& input, const QString& output)
{
    JobAssignmentMessage job;
    job.setJobId(QUuid::createUuid());
    job.setInputFile(input);
    job.setOutputFile(output);
    job.setPreset(QStringLiteral("Tests"), QStringLiteral("Test"));
    job.setJpegQuality(93);
    return job;
}

} // namespace workertest
