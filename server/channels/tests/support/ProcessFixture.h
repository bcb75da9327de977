#pragma once
// What the tests with real worker processes share: the test worker program, a pool with the
// dispatch, small real photographs to feed it, and environment switches for the worker program.

#include "channels/WorkerManager.h"
#include "support/ChannelFixture.h"
#include "support/TestDispatcher.h"
#include "testsupport/TestPhotos.h"

#include <QCoreApplication>
#include <QDirIterator>

#include <turbojpeg.h>

#include <memory>

// A small JPEG cut from one of the shared photographs; `variant` picks the window, so different
// variants are different pictures.
inline QByteArray smallJpeg(int variant, int width = 96, int height = 72)
{
    static const char* const names[] = {"astronaut.jpg", "coffee.jpg", "chelsea.jpg", "motorcycle.jpg"};
    static std::vector<lumivo::testsupport::DecodedImage> photos;
    if (photos.empty()) {
        for (const char* name : names)
            photos.push_back(lumivo::testsupport::loadPhoto(name));
    }
    const auto& photo = photos.at(size_t(variant) % photos.size());
    const int x0 = (variant * 37) % (photo.width - width);
    const int y0 = (variant * 23) % (photo.height - height);
    std::vector<uint8_t> window(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        std::copy_n(&photo.pixels[(size_t(y0 + y) * photo.width + x0) * 3], size_t(width) * 3, &window[size_t(y) * width * 3]);
    const std::vector<uint8_t> jpeg = lumivo::testsupport::encodeJpeg(window.data(), width, height, TJPF_RGB, 90);
    return QByteArray(reinterpret_cast<const char*>(jpeg.data()), int(jpeg.size()));
}

inline bool decodesAsJpeg(const QByteArray& bytes)
{
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    return !lumivo::testsupport::decodeJpeg(data).empty();
}

inline QString testWorkerPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/fr_test_worker"); }

// The correction worker program of the build, or empty where the tree has none.
inline QString correctionWorkerPath()
{
    const QFileInfo program(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/tonewright"));
    return program.isExecutable() ? program.canonicalFilePath() : QString();
}

// Every file below `folder` (hidden ones too), relative to it, sorted.
inline QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next().mid(folder.size() + 1);
    files.sort();
    return files;
}

// Sets an environment variable for the worker processes started while it lives.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const QByteArray& value) : m_name(name) { qputenv(name, value); }
    ~ScopedEnv() { qunsetenv(m_name); }

private:
    const char* m_name;
};

class ProcessFixture : public ChannelFixture
{
protected:
    void SetUp() override
    {
        ChannelFixture::SetUp();
        ChannelTimings& t = ChannelTimings::current();
        t.afterScanMs = 300;
        t.watcherDelayMs = 200;
        t.jobCoolOffMs = 300;
        t.zeroSizeWaitSeconds = 2;
        t.workerStartCheckMs = 10000;
    }
    void TearDown() override
    {
        dispatcher.reset();
        pool.reset();
        ChannelFixture::TearDown();
    }

    // A started pool of `count` workers (test workers unless named) wired to the manager through
    // the dispatch.
    void startPool(int count, const QString& program = testWorkerPath())
    {
        pool = std::make_unique<WorkerManager>(count);
        pool->setMaxWorkerCount(count);
        pool->setLogger(&logger);
        pool->setWorkerExecutablePath(program);
        pool->setTotalRamSource([] { return qint64(0); });
        dispatcher = std::make_unique<TestDispatcher>(&manager, pool.get());
        pool->start();
    }

    std::unique_ptr<WorkerManager> pool;
    std::unique_ptr<TestDispatcher> dispatcher;
};
