// A hot folder on disk with real worker processes, a pool and the dispatch: two hundred files
// dropped, some written slowly in pieces (one preallocated to its full size first), some broken,
// some whose output names collide. Every good file must reach the output folder exactly once and
// whole, every bad one the rejected folder with its log line, and none may be lost.

#include "imageio/ImageIO.h"
#include "support/ProcessFixture.h"

#include <atomic>
#include <thread>

namespace {

QByteArray tiffOf(const QByteArray& jpeg)
{
    std::vector<uint8_t> data(jpeg.begin(), jpeg.end());
    auto source = imageio::ImageSource::createWithData(std::move(data));
    imageio::ImageRef image = source ? source->createImage() : nullptr;
    if (!image)
        return QByteArray();
    const std::vector<uint8_t> tiff = imageio::encodeImage(image, imageio::kTypeTIFF, imageio::Properties(), nullptr);
    return QByteArray(reinterpret_cast<const char*>(tiff.data()), int(tiff.size()));
}

class HotFolderEndToEnd : public ProcessFixture {};

TEST_F(HotFolderEndToEnd, EveryFileEndsCorrectedOrRejectedExactlyOnce)
{
    WatchChannel* channel = addWatchChannel();
    channel->setOutputFormat(Channel::OutputFormat::Jpeg);
    channel->setEnabled(true);
    ASSERT_TRUE(channel->isEnabled()) << logger.all().toStdString();
    startPool(4);

    QMap<QString, QString> expectedOutput;   // input (relative to in/) -> output (relative to out/)
    QStringList expectedRejected;
    int variant = 0;
    // 155 good files, half of them in sub-folders that must be tidied away afterwards.
    for (int i = 0; i < 155; ++i) {
        const QString rel = (i % 2 ? QStringLiteral("batch%1/").arg(i % 5) : QString()) + QStringLiteral("good%1.jpg").arg(i);
        writeFile(QStringLiteral("in/") + rel, smallJpeg(variant++));
        expectedOutput.insert(rel, rel);
    }
    // 10 broken files: noise, and JPEGs cut after their header.
    for (int i = 0; i < 10; ++i) {
        const QString rel = QStringLiteral("broken%1.jpg").arg(i);
        writeFile(QStringLiteral("in/") + rel, i % 2 ? smallJpeg(variant++).left(200) : QByteArray(3000, char('A' + i)));
        expectedRejected << rel;
    }
    // 5 name collisions: a.tif and a.jpg both make a.jpg.
    for (int i = 0; i < 5; ++i) {
        const QByteArray jpeg = smallJpeg(variant++);
        writeFile(QStringLiteral("in/pair%1.jpg").arg(i), jpeg);
        writeFile(QStringLiteral("in/pair%1.tif").arg(i), tiffOf(smallJpeg(variant++)));
        expectedOutput.insert(QStringLiteral("pair%1.jpg").arg(i), QStringLiteral("pair%1.jpg").arg(i));
        expectedOutput.insert(QStringLiteral("pair%1.tif").arg(i), QStringLiteral("pair%1.tif.jpg").arg(i));
    }
    // 11 files dropped whole as references, and the same bytes written slowly (one preallocated).
    QList<QPair<QString, QByteArray>> slow;
    for (int i = 0; i < 11; ++i) {
        const QByteArray bytes = smallJpeg(variant++, 160, 120);
        writeFile(QStringLiteral("in/reference/slow%1.jpg").arg(i), bytes);
        expectedOutput.insert(QStringLiteral("reference/slow%1.jpg").arg(i), QStringLiteral("reference/slow%1.jpg").arg(i));
        expectedOutput.insert(QStringLiteral("slow/slow%1.jpg").arg(i), QStringLiteral("slow/slow%1.jpg").arg(i));
        slow.append({path(QStringLiteral("in/slow/slow%1.jpg").arg(i)), bytes});
    }
    // 3 more good files to make two hundred inputs.
    for (int i = 155; i < 158; ++i) {
        writeFile(QStringLiteral("in/good%1.jpg").arg(i), smallJpeg(variant++));
        expectedOutput.insert(QStringLiteral("good%1.jpg").arg(i), QStringLiteral("good%1.jpg").arg(i));
    }
    ASSERT_EQ(expectedOutput.size() + expectedRejected.size(), 200);

    QDir().mkpath(path("in/slow"));
    std::atomic<bool> writing{true};
    std::thread writer([&slow, &writing] {
        // Pieces arrive every 400 ms for about three seconds; the first file has its full size from
        // the start and is filled in place.
        QList<QFile*> files;
        for (int i = 0; i < slow.size(); ++i) {
            auto* file = new QFile(slow.at(i).first);
            file->open(QIODevice::WriteOnly);
            if (i == 0)
                file->resize(slow.at(i).second.size());
            files << file;
        }
        const int pieces = 8;
        for (int piece = 0; piece < pieces; ++piece) {
            for (int i = 0; i < slow.size(); ++i) {
                const QByteArray& bytes = slow.at(i).second;
                const int from = bytes.size() * piece / pieces;
                const int to = bytes.size() * (piece + 1) / pieces;
                files.at(i)->seek(from);
                files.at(i)->write(bytes.mid(from, to - from));
                files.at(i)->flush();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        qDeleteAll(files);
        writing = false;
    });

    const bool done = waitUntil(
        [&] {
            return !writing && filesBelow(path("in")).isEmpty()
                && filesBelow(path("out")).size() + filesBelow(path("rejected")).size() >= 200;
        },
        120000);
    writer.join();
    ASSERT_TRUE(done) << "left in the hot folder: " << filesBelow(path("in")).join(' ').toStdString();
    pumpEvents(500);

    QStringList outputs;
    for (auto it = expectedOutput.cbegin(); it != expectedOutput.cend(); ++it)
        outputs << it.value();
    outputs.sort();
    EXPECT_EQ(filesBelow(path("out")), outputs);
    EXPECT_EQ(filesBelow(path("rejected")), expectedRejected);
    for (const QString& rel : qAsConst(outputs))
        EXPECT_TRUE(decodesAsJpeg(readFile(QStringLiteral("out/") + rel))) << rel.toStdString();
    for (int i = 0; i < slow.size(); ++i) {
        const QByteArray whole = readFile(QStringLiteral("out/reference/slow%1.jpg").arg(i));
        EXPECT_FALSE(whole.isEmpty());
        EXPECT_NE(whole, slow.at(i).second);   // corrected, not copied
        EXPECT_EQ(readFile(QStringLiteral("out/slow/slow%1.jpg").arg(i)), whole) << "slow file " << i;
    }
    // Taken exactly once: a file is never handed to a worker while it is still being written.
    for (auto it = expectedOutput.cbegin(); it != expectedOutput.cend(); ++it)
        EXPECT_EQ(logger.count(QStringLiteral("Next image starting: '%1' - Msg1001").arg(path(QStringLiteral("in/") + it.key()))), 1)
            << it.key().toStdString();
    for (const QString& rel : qAsConst(expectedRejected))
        EXPECT_EQ(logger.count(QStringLiteral("Rejected:  '%1' - Err1203").arg(path(QStringLiteral("in/") + rel))), 1) << rel.toStdString();
    EXPECT_EQ(logger.count(QStringLiteral("- Msg1202")), expectedOutput.size());
    EXPECT_EQ(logger.count(QStringLiteral("- Msg1220")), 5);
    EXPECT_EQ(channel->succeededJobCount(), expectedOutput.size());
    EXPECT_EQ(channel->rejectedJobCount(), expectedRejected.size());
    EXPECT_TRUE(QDir(path("in")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// One photograph written slowly into a running hot folder, a piece every 300 ms for six seconds,
// while other files come and go around it: it must be taken once, after its last piece, and come
// out exactly as the same bytes dropped whole do.
TEST_F(HotFolderEndToEnd, AFileGrowingSlowlyIsCorrectedFromItsWholeContent)
{
    WatchChannel* channel = addWatchChannel();
    channel->setOutputFormat(Channel::OutputFormat::Jpeg);
    channel->setEnabled(true);
    ASSERT_TRUE(channel->isEnabled()) << logger.all().toStdString();
    startPool(2);

    const QByteArray bytes = smallJpeg(7, 320, 240);
    writeFile(QStringLiteral("in/reference.jpg"), bytes);
    const QString growing = path(QStringLiteral("in/growing.jpg"));
    QFile file(growing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const int pieces = 20;
    for (int piece = 0; piece < pieces; ++piece) {
        const int from = bytes.size() * piece / pieces;
        const int to = bytes.size() * (piece + 1) / pieces;
        file.write(bytes.mid(from, to - from));
        file.flush();
        // Other files keep the scans and the queue busy meanwhile.
        if (piece % 4 == 0)
            writeFile(QStringLiteral("in/other%1.jpg").arg(piece), smallJpeg(piece));
        pumpEvents(300);
    }
    file.close();
    const int expected = 2 + pieces / 4;
    ASSERT_TRUE(waitUntil([&] { return channel->processedJobCount() >= expected; }, 120000)) << logger.all().toStdString();
    pumpEvents(300);

    const QByteArray reference = readFile(QStringLiteral("out/reference.jpg"));
    ASSERT_FALSE(reference.isEmpty());
    EXPECT_NE(reference, bytes);   // corrected, not copied
    EXPECT_EQ(readFile(QStringLiteral("out/growing.jpg")), reference);
    EXPECT_EQ(logger.count(QStringLiteral("Next image starting: '%1' - Msg1001").arg(growing)), 1);
    EXPECT_EQ(channel->succeededJobCount(), expected);
    EXPECT_EQ(channel->rejectedJobCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(growing));
}

}  // namespace
