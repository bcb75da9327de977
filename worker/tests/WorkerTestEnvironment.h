#pragma once
// What every worker test sets up before it runs a worker: a Qt application object and folders of
// its own for home, settings and temporary files.

#include "ServerEnd.h"

#include "TestPreset.h"
#include "WorkerIdentity.h"

#include "environment/Environment.h"
#include "testsupport/PrivateHome.h"

#include <gtest/gtest.h>

#include <PresetResources.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace workertest {

// The application object, and the folders of the build as the worker's main sets them for an
// installed worker: the platform finds its libraries from the programs' folder.
inline void ensureCoreApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "tonewright_tests";
    static char* argv[] = {name, nullptr};
    // The worker's identity first: it decides where settings and presets live.
    Environment::initApp(QString::fromLatin1(WorkerIdentity::Organization),
                         QString::fromLatin1(WorkerIdentity::Application),
                         QString::fromLatin1(WorkerIdentity::Version));
    Environment::setProductId(WorkerIdentity::ProductId);
    new QCoreApplication(argc, argv);
    lumivo::registerPresetResources();
    Environment::setBinDirectory(QStringLiteral(LUMIVO_BIN_DIR));
    Environment::setResourcesDirectory(QStringLiteral(LUMIVO_BIN_DIR "/../share/lumivo"));
}

// Points HOME and the XDG folders to root/home and the temporary folder (TMPDIR, which a started
// worker inherits and where local sockets by name live) to root/tmp; returns the latter.
inline QString usePrivateFolders(const QString& root)
{
    lumivo::testsupport::usePrivateHome(root + QStringLiteral("/home"));
    const QString tmp = root + QStringLiteral("/tmp");
    QDir().mkpath(tmp);
    qputenv("TMPDIR", QFile::encodeName(tmp));
    return tmp;
}

} // namespace workertest

// A test with its own folders and the server's end of a worker link, listening.
class WorkerTestBase : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { workertest::ensureCoreApplication(); }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        workertest::usePrivateFolders(m_dir.path());
        ASSERT_TRUE(workertest::installTestPreset());
        m_server = std::make_unique<ServerEnd>();
        ASSERT_TRUE(m_server->listening());
    }

    QString tmp() const { return m_dir.filePath("tmp"); }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    ServerEnd& server() { return *m_server; }

    QTemporaryDir m_dir;
    std::unique_ptr<ServerEnd> m_server;
};
