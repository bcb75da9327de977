/*
 * Exercises the open-file manager through its public calls and signals: paging, deferred
 * navigation, closing, sidecars on close and reopen, and edits applied to many images at once. The
 * tests build their documents from made-up paths where no file has to be read, and copy real
 * photographs into a temporary directory where files are opened. Signal spies are created just
 * before the step they observe, since they count from their creation on. The sidecar switches and
 * one Environment switch outlast a single test, so tests that depend on them set them first.
 */
#include "support/SidecarStates.h"

#include "environment/Environment.h"
#include "openfiles/OpenFileManager.h"
#include "openfiles/SidecarFile.h"
#include "openfiles/SidecarManager.h"
#include "openfiles/TaskExecutor.h"
#include "presets/PresetGroup.h"
#include "presets/PresetManager.h"
#include "testsupport/TestPhotos.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <memory>

namespace {

using ImageList = OpenFileManager::ImageList;

// A file that cannot be opened gives an empty array, the same as an empty file. Comparing with the
// bytes of a snapshot therefore also fails when the sidecar was never written.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Documents for paths that need not exist: paging and navigation do not read files.
ImageList documents(int count, const QString& prefix = QStringLiteral("/pictures/p"))
{
    ImageList list;
    for (int i = 0; i < count; ++i)
        list << QSharedPointer<LmvImage>(new LmvImage(prefix + QString::number(i) + QStringLiteral(".jpg")));
    return list;
}

// Runs the event loop so that a pending selection can take effect. It serves the tests that expect
// nothing to happen and so have no condition to poll for; the wait must stay longer than the
// manager's delay, or those tests would pass without showing anything.
void waitForNavigation() { QTest::qWait(150); }

// An open-file manager filled with made-up documents. They are added without selecting one, so a
// test starts with no current image and picks its own starting index.
struct Manager {
    OpenFileManager files{nullptr, 10};
    explicit Manager(int count = 0, int pageSize = 10)
    {
        files.setPageSize(pageSize);
        if (count > 0)
            files.addImages(documents(count), false);
    }
};

// An open-file manager that loads sidecars when it opens images and saves them when it closes.
struct WithSidecars {
    // The order of the members matters: they are destroyed in reverse, so the file manager goes
    // before the sidecar manager and the preset manager whose addresses it was given.
    PresetManager presets;
    SidecarManager sidecars{presets, true};
    OpenFileManager files{nullptr, 10};
    WithSidecars()
    {
        // A value already stored in QSettings wins over the default given to the constructor, and
        // another test leaves saving switched off, so both switches are set explicitly.
        sidecars.setSidecarLoadingEnabled(true);
        sidecars.setSidecarSavingEnabled(true);
        files.setPresetManager(&presets);
        files.setSidecarManager(&sidecars);
    }
};

// With no image open the queries give empty values and the current index is -1, while the last
// page number is 0 and not -1. Removing or looking up an index that does not exist must do no
// harm.
TEST(OpenFileManager, NothingOpen)
{
    Manager m;
    EXPECT_TRUE(m.files.currentFile().isEmpty());
    EXPECT_TRUE(m.files.currentImage().isNull());
    EXPECT_EQ(m.files.lastPageNumber(), 0);
    EXPECT_EQ(m.files.currentFileIndex(), -1);
    EXPECT_TRUE(m.files.imagesOnCurrentPage().isEmpty());
    m.files.removeCurrentImage(); // nothing to close
    m.files.removeByIndex(3);
    EXPECT_TRUE(m.files.getFileByIndex(0).isEmpty());
}

// With 23 images and ten to a page there are pages 0 to 2, the last holding images 20 to 22. Index
// 19 is on page 19 / 10 = 1 at place 9.
TEST(OpenFileManager, PageArithmetic)
{
    Manager m(23, 10);
    EXPECT_EQ(m.files.pageNumber(-1), -1);
    EXPECT_EQ(m.files.indexOnPage(-1), -1);
    EXPECT_EQ(m.files.pageNumber(19), 1);
    EXPECT_EQ(m.files.indexOnPage(19), 9);
    // The range follows from the page size alone: page 2 ends at 29 although the last image has
    // index 22.
    EXPECT_EQ(m.files.pageIndexRange(2), qMakePair(20, 29));
    EXPECT_EQ(m.files.lastPageNumber(), 2);
    // Page 0 counts as the current one even while no image is current.
    EXPECT_EQ(m.files.currentPageNumber(), 0);
    m.files.setCurrentFileIndex(21);
    EXPECT_EQ(m.files.imagesOnCurrentPage().size(), 3);
    EXPECT_EQ(m.files.filesOnCurrentPage().first(), "/pictures/p20.jpg");
    EXPECT_EQ(m.files.getFileByIndex(4).first()->filePath(), "/pictures/p4.jpg");
    m.files.setPageSize(0); // counts as 1
    EXPECT_EQ(m.files.pageSize(), 1);
    // With one image to a page the 23 images fill pages 0 to 22.
    EXPECT_EQ(m.files.lastPageNumber(), 22);
}

// Setting the index announces the change before and after it, but the page signal comes only when
// the page differs. Going from no image to index 5 stays on page 0, so the move to page 2 gives
// the single page signal.
TEST(OpenFileManager, CurrentIndexAndPageSignals)
{
    Manager m(23, 10);
    QSignalSpy will(&m.files, &OpenFileManager::currentFileWillChange);
    QSignalSpy index(&m.files, &OpenFileManager::currentFileIndexChanged);
    QSignalSpy page(&m.files, &OpenFileManager::currentPageChanged);
    m.files.setCurrentFileIndex(5);
    m.files.setCurrentFileIndex(5); // unchanged: nothing
    m.files.setCurrentFileIndex(99); // clamped to the last image, on page 2
    EXPECT_EQ(m.files.currentFileIndex(), 22);
    EXPECT_EQ(will.count(), 2);
    ASSERT_EQ(index.count(), 2);
    // The arguments are the index, its page and its place on that page: 22 / 10 = 2 with 2 left
    // over.
    EXPECT_EQ(index.last(), (QList<QVariant>{22, 2, 2}));
    ASSERT_EQ(page.count(), 1);
    // The page signal carries the images of the new page, here 20, 21 and 22.
    EXPECT_EQ(page.first().first().value<ImageList>().size(), 3);

    QSignalSpy sizePage(&m.files, &OpenFileManager::currentPageChanged);
    m.files.setPageSize(10); // in force: nothing
    EXPECT_EQ(sizePage.count(), 0);
    m.files.setPageSize(30); // both signals even though the page holds the same images... here it grows
    EXPECT_EQ(sizePage.count(), 1);
    // With 30 to a page, image 22 moves to page 0 at place 22, so its position is announced again
    // although the index is the same.
    EXPECT_EQ(index.last(), (QList<QVariant>{22, 0, 22}));
}

// Each case opens its own manager, starts from a given index, makes one selection call and names
// the index expected once the deferred selection has run.
TEST(OpenFileManager, Navigation)
{
    struct Case {
        const char* what;
        int count, pageSize, current;
        std::function<void(OpenFileManager&)> act;
        int expected;
    };
    // Previous from no image gives 3 of 5, which matches (-1 - 1 + 5) mod 5, and not the last
    // image. The previous page is entered at its last image (25 to 19) and the next page at its
    // first (3 to 10); both wrap round at the ends. An index past the end is clamped, so 40
    // becomes 34.
    const Case cases[] = {
        {"next from none", 5, 10, -1, [](OpenFileManager& f) { f.selectNextFile(); }, 0},
        {"next wraps", 5, 10, 4, [](OpenFileManager& f) { f.selectNextFile(); }, 0},
        {"previous from none", 5, 10, -1, [](OpenFileManager& f) { f.selectPreviousFile(); }, 3},
        {"previous wraps", 5, 10, 0, [](OpenFileManager& f) { f.selectPreviousFile(); }, 4},
        {"previous page from page 2", 35, 10, 25, [](OpenFileManager& f) { f.selectPreviousPage(); }, 19},
        {"previous page from page 0", 35, 10, 3, [](OpenFileManager& f) { f.selectPreviousPage(); }, 34},
        {"next page wraps", 35, 10, 31, [](OpenFileManager& f) { f.selectNextPage(); }, 0},
        {"next page", 35, 10, 3, [](OpenFileManager& f) { f.selectNextPage(); }, 10},
        {"last page", 35, 10, 3, [](OpenFileManager& f) { f.selectLastPage(); }, 30},
        {"first page", 35, 10, 13, [](OpenFileManager& f) { f.selectFirstPage(); }, 0},
        {"last file", 35, 10, 13, [](OpenFileManager& f) { f.selectLastFile(); }, 34},
        {"on the current page", 35, 10, 13, [](OpenFileManager& f) { f.selectFileByIndexOnCurrentPage(4); }, 14},
        {"by index", 35, 10, 13, [](OpenFileManager& f) { f.selectFileByIndex(40); }, 34},
    };
    for (const Case& c : cases) {
        Manager m(c.count, c.pageSize);
        m.files.setCurrentFileIndex(c.current);
        c.act(m.files);
        // This has to come straight after the call, before the event loop runs, because it shows
        // that the selection is not applied at once.
        EXPECT_EQ(m.files.currentFileIndex(), c.current) << c.what; // deferred
        // The wait ends as soon as the index is right, so the long limit costs time only in a
        // failing case. A new case needs an expected index that differs from its starting one, or
        // the wait would end at once and prove nothing.
        EXPECT_TRUE(QTest::qWaitFor([&] { return m.files.currentFileIndex() == c.expected; }, 60000)) << c.what;
        EXPECT_EQ(m.files.currentFileIndex(), c.expected) << c.what;
    }
}

// With a single image, next wraps round to the same index. The selection is still announced within
// the call, with index 0, but the index does not change and its signal stays away. With no image
// open there is not even the announcement.
TEST(OpenFileManager, NextWithOneImageOnlyAnnouncesIt)
{
    Manager m(1);
    m.files.setCurrentFileIndex(0);
    QSignalSpy next(&m.files, &OpenFileManager::nextFileSelected);
    QSignalSpy index(&m.files, &OpenFileManager::currentFileIndexChanged);
    m.files.selectNextFile();
    ASSERT_EQ(next.count(), 1);
    EXPECT_EQ(next.first().first().toInt(), 0);
    waitForNavigation();
    EXPECT_EQ(index.count(), 0);
    Manager empty;
    QSignalSpy none(&empty.files, &OpenFileManager::nextFileSelected);
    empty.files.selectNextFile();
    EXPECT_EQ(none.count(), 0);
}

TEST(OpenFileManager, NavigationDoesNotOutliveTheManager)
{
    auto m = std::make_unique<Manager>(5);
    // Leaves a selection pending; the manager is destroyed before the event loop gets a chance to
    // deliver it.
    m->files.selectLastFile();
    m.reset();
    waitForNavigation(); // the timer went with the manager
}

// The visible range is limited in width, and an image counts as visible when it lies strictly
// between the ends of the range or near the current image, here index 15.
TEST(OpenFileManager, FilmstripRange)
{
    Manager m(30);
    m.files.setCurrentFileIndex(15);
    QSignalSpy preload(&m.files, &OpenFileManager::requestPreloadImages);
    // The end is cut to 20 places after the start: 3 + 20 = 23, although 40 was asked for.
    m.files.setFilmstripVisibleRange(3, 40);
    EXPECT_EQ(m.files.filmstripVisibleRange(), qMakePair(3, 23));
    EXPECT_FALSE(m.files.isIndexVisibleOnFilmstrip(3));
    EXPECT_TRUE(m.files.isIndexVisibleOnFilmstrip(4));
    EXPECT_TRUE(m.files.isIndexVisibleOnFilmstrip(22));
    EXPECT_TRUE(m.files.isIndexVisibleOnFilmstrip(24)); // within 9 of the current image
    EXPECT_FALSE(m.files.isIndexVisibleOnFilmstrip(25));
    ASSERT_EQ(preload.count(), 1);
    // Strictly inside the range are 4 to 22, and within 9 of image 15 are 6 to 24. Together that
    // is 4 to 24, so 21 images are requested for preloading.
    EXPECT_EQ(preload.first().first().value<ImageList>().size(), 24 - 4 + 1);
    // With -1 for the start, the start is derived from the end: 30 - 20 = 10.
    m.files.setFilmstripVisibleRange(-1, 30);
    EXPECT_EQ(m.files.filmstripVisibleRange().first, 10);
    m.files.setFilmstripVisibleRange(-1, -1); // ignored
    EXPECT_EQ(m.files.filmstripVisibleRange().first, 10);
}

TEST(OpenFileManager, RemovingKeepsTheCurrentImageWherePossible)
{
    Manager m(12);
    // This copy keeps the documents alive and reachable under their first numbers after the
    // manager's own indexes have shifted.
    const ImageList all = m.files.images();
    m.files.setCurrentFileIndex(2);
    QSignalSpy page(&m.files, &OpenFileManager::currentPageChanged);
    QSignalSpy closed(&m.files, &OpenFileManager::imagesClosed);
    QSignalSpy open(&m.files, &OpenFileManager::openFilesChanged);
    // Image 10 moves up onto page 0 to fill the gap, yet no page signal is expected, because the
    // current image and its page stay the same.
    m.files.removeImages({all[5]}); // after the current one, same page
    EXPECT_EQ(m.files.currentFileIndex(), 2);
    EXPECT_EQ(page.count(), 0);
    EXPECT_EQ(closed.count(), 1);
    ASSERT_EQ(open.count(), 1);
    // The second argument is false for this removal, and the first holds the 11 paths still open.
    EXPECT_FALSE(open.first().at(1).toBool());
    EXPECT_EQ(open.first().at(0).toStringList().size(), 11);

    m.files.removeImages({all[0]}); // before it: the same image, one place earlier
    EXPECT_EQ(m.files.currentImage(), all[2]);
    EXPECT_EQ(m.files.currentFileIndex(), 1);

    // The list now starts with p1, p2, p3. When p2 goes, index 1 stays current and p3 moves into
    // it; the path that is not open is passed over.
    m.files.removeFiles({"/pictures/p2.jpg", "/nowhere.jpg"}); // the current one
    EXPECT_EQ(m.files.currentFileIndex(), 1);
    EXPECT_EQ(m.files.currentImage(), all[3]);
    QSignalSpy nothing(&m.files, &OpenFileManager::imagesClosed);
    m.files.removeImages({all[0]}); // not open any more
    EXPECT_EQ(nothing.count(), 0);
}

// The signals of a close must come in a fixed order, so all handlers append to one list; separate
// spies would give counts but not the order between different signals.
TEST(OpenFileManager, ClosingTheCurrentImage)
{
    Manager m(3);
    m.files.setCurrentFileIndex(2);
    QStringList order;
    QObject::connect(&m.files, &OpenFileManager::closedImageName, [&](const QString& p) { order << "name " + p; });
    QObject::connect(&m.files, &OpenFileManager::currentFileWillChange, [&] { order << "will"; });
    QObject::connect(&m.files, &OpenFileManager::openImagesChanged, [&] { order << "images"; });
    QObject::connect(&m.files, &OpenFileManager::currentPageChanged, [&] { order << "page"; });
    QObject::connect(&m.files, &OpenFileManager::currentFileIndexChanged, [&](int i) { order << QString::number(i); });
    QObject::connect(&m.files, &OpenFileManager::imagesClosed, [&] { order << "closed"; });
    // The last image is removed, so none moves up into its place and the current index drops from
    // 2 to 1.
    m.files.removeByIndex(2);
    EXPECT_EQ(order, (QStringList{"name /pictures/p2.jpg", "will", "images", "page", "1", "closed"}));
    order.clear();
    // Now p1 is last, and closing it leaves p0 at index 0. The sequence is the same as before,
    // with the page signal ahead of the index signal.
    m.files.removeCurrentImage();
    EXPECT_EQ(order, (QStringList{"name /pictures/p1.jpg", "will", "images", "page", "0", "closed"}));
    m.files.removeAllImages();
    EXPECT_EQ(m.files.currentFileIndex(), -1);
    EXPECT_FALSE(m.files.backgroundEnabled());
}

// Closing everything must write a sidecar for each of the five images, yet report the change once
// rather than image by image.
TEST(OpenFileManager, RemovingAllClosesEveryImageWithItsSidecar)
{
    QTemporaryDir dir;
    PresetManager presets;
    SidecarManager sidecars(presets, true);
    // No task executor is set, so saveSidecars() would return false and write nothing. The
    // sidecars have to be complete when removeAllImages() returns.
    sidecars.setSidecarSavingEnabled(true);
    OpenFileManager files(nullptr, 2);
    files.setSidecarManager(&sidecars);
    // The image files do not exist; the directory is enough, because a sidecar is written beside
    // the path of its image.
    const ImageList all = documents(5, dir.filePath("p"));
    for (int i = 0; i < all.size(); ++i)
        sidecartest::giveState(*all[i], i);
    files.addImages(all, true);
    QSignalSpy closed(&files, &OpenFileManager::imagesClosed);
    QSignalSpy open(&files, &OpenFileManager::openFilesChanged);
    files.removeAllImages();
    EXPECT_TRUE(files.images().isEmpty());
    EXPECT_EQ(files.currentFileIndex(), -1);
    EXPECT_EQ(closed.count(), 1);
    ASSERT_EQ(open.count(), 1);
    EXPECT_TRUE(open.first().at(0).toStringList().isEmpty());
    for (int i = 0; i < all.size(); ++i) {
        SidecarSnapshot expected;
        // The closed documents are still held by the local list, so their state can be turned into
        // bytes again after the close and compared with what is on disk.
        ASSERT_TRUE(sidecar::snapshot(*all[i], presets, &expected));
        EXPECT_EQ(fileBytes(expected.sidecarPath), expected.bytes) << i;
    }
}

// Reopening in another order drops the open documents; their edits survive in their sidecars
// and come back with the new documents.
TEST(OpenFileManager, SetFilesReopensOnlyForAnotherOrderKeepingTheEdits)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("a.jpg"), b = dir.filePath("b.jpg");
    // Working on copies puts the sidecars into the temporary directory and not beside the shared
    // test photographs.
    for (const QString& path : {a, b})
        ASSERT_TRUE(QFile::copy(QString::fromStdString(lumivo::testsupport::photoPath("coffee.jpg")), path));
    WithSidecars w;
    OpenFileManager& files = w.files;
    files.setFiles({a, b});
    const ImageList first = files.images();
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(files.currentFileIndex(), 0);
    QSignalSpy changed(&files, &OpenFileManager::openImagesChanged);
    // The same paths in the same order leave the open documents alone, with no signal and the same
    // pointers.
    files.setFiles({a, b});
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(files.images(), first);
    // The two images get different states, so a sidecar applied to the wrong image would show
    // after the reversal.
    sidecartest::giveState(*first.at(0), 1);
    sidecartest::giveState(*first.at(1), 2);
    files.setFiles({b, a});
    ASSERT_EQ(files.files(), (QStringList{b, a}));
    // The old documents are still held by the local list, so a new one cannot have the same
    // address and the comparison is meaningful.
    EXPECT_NE(files.images().first(), first.last()); // new documents
    EXPECT_EQ(files.currentFileIndex(), 0);
    // b now comes first, so index 0 must carry state 2 and index 1 state 1.
    EXPECT_TRUE(files.images().at(0)->preset()->paramsStack()->IsEqual(sidecartest::presetVersion(2)->paramsStack()));
    EXPECT_TRUE(files.images().at(1)->preset()->paramsStack()->IsEqual(sidecartest::presetVersion(1)->paramsStack()));
    EXPECT_EQ(files.images().at(1)->cropSettings(), sidecartest::cropVersion(1));
}

// Files are accepted by content and not by suffix, and a path is kept once. Of the four entries
// the text file and the repeated photograph fall away, which leaves two.
TEST(OpenFileManager, AddFilesKeepsImagesOnceEach)
{
    QTemporaryDir dir;
    const QString jpeg = dir.filePath("photo.jpg"), disguised = dir.filePath("photo.dat"), text = dir.filePath("notes.txt");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(lumivo::testsupport::photoPath("chelsea.jpg")), jpeg));
    ASSERT_TRUE(QFile::copy(jpeg, disguised)); // a JPEG by its content
    QFile notes(text);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not a picture");
    notes.close();
    Manager m;
    QSignalSpy added(&m.files, &OpenFileManager::openFilesChanged);
    m.files.addFiles({jpeg, text, disguised, jpeg}, false, false);
    EXPECT_EQ(m.files.files(), (QStringList{jpeg, disguised}));
    EXPECT_EQ(m.files.currentFileIndex(), -1);
    // Since no file is added, the signal count stays at one and there is still no current image,
    // although selection was asked for.
    m.files.addFiles({jpeg}, true, false); // open already: only the selection step runs
    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(added.first().at(0).toStringList(), (QStringList{jpeg, disguised}));
    EXPECT_EQ(m.files.currentFileIndex(), -1);
    EXPECT_TRUE(m.files.images().first()->detector() != nullptr);
}

TEST(OpenFileManager, StaticListsAndRawImages)
{
    EXPECT_EQ(OpenFileManager::sidecarFormatFileList({"a.halcyra", "b.HALCYRA", "c.halcyra.jpg", "d.halcyra"}),
        (QStringList{"a.halcyra", "d.halcyra"}));
    Manager m;
    m.files.addImages({QSharedPointer<LmvImage>(new LmvImage("/p/a.CR2")), QSharedPointer<LmvImage>(new LmvImage("/p/b.jpg"))},
        false);
    const ImageList raws = m.files.rawImages();
    ASSERT_EQ(raws.size(), 1);
    EXPECT_EQ(raws.first()->filePath(), "/p/a.CR2");
}

// The whole road of a sidecar: a real photograph opened, edited, closed and opened again.
TEST(OpenFileManager, ASidecarWrittenOnCloseRestoresTheEditsOnTheNextOpen)
{
    QTemporaryDir dir;
    const QString photo = dir.filePath("astronaut.jpg");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(lumivo::testsupport::photoPath("astronaut.jpg")), photo));
    WithSidecars w;
    OpenFileManager& files = w.files;
    PresetManager& presets = w.presets;

    files.addFiles({photo}, true, false);
    ASSERT_EQ(files.images().size(), 1);
    QSharedPointer<LmvImage> image = files.currentImage();
    sidecartest::giveState(*image, 2);
    // The expected bytes, a copy of the parameters, the tool names and the crop are all taken
    // before the close, so that the later checks do not depend on the old document.
    SidecarSnapshot expected;
    ASSERT_TRUE(sidecar::snapshot(*image, presets, &expected));
    const std::unique_ptr<QLMVParams> params(new QLMVParams(image->preset()->paramsStack()));
    const QMap<QString, QString> tools = image->getToolPresetNames();
    const CropSettings crop = image->cropSettings();
    files.removeCurrentImage();
    EXPECT_EQ(fileBytes(photo + ".sidecar"), expected.bytes);

    files.addFiles({photo}, true, false);
    ASSERT_EQ(files.images().size(), 1);
    QSharedPointer<LmvImage> reopened = files.currentImage();
    // The test still holds the old image, so a different pointer proves that a new document was
    // made and that the edits came from the sidecar.
    EXPECT_NE(reopened, image);
    EXPECT_TRUE(reopened->preset()->paramsStack()->IsEqual(params.get()));
    QMap<QString, QString> written = tools;
    written.remove("GraduatedFilter"); // an empty choice is not kept
    EXPECT_EQ(reopened->getToolPresetNames(), written);
    EXPECT_EQ(reopened->cropSettings(), crop);

    // With saving off, a close leaves the sidecar as it is.
    w.sidecars.setSidecarSavingEnabled(false);
    // The image gets another state first; if the close still saved, the file would no longer match
    // the earlier bytes.
    sidecartest::giveState(*reopened, 0);
    files.removeAllImages();
    EXPECT_EQ(fileBytes(photo + ".sidecar"), expected.bytes);
}

// ---- Batch edits ----------------------------------------------------------------------------------

QSharedPointer<Preset> namedPreset(const QString& name)
{
    // With deleteLater as the deleter, the preset is destroyed from the event loop and not in the
    // middle of the call that drops the last reference.
    QSharedPointer<Preset> preset(new Preset, &QObject::deleteLater);
    preset->initializeParams();
    preset->setName(name, QStringLiteral("en"));
    return preset;
}

// Builds a group from an XML text. The reader is first moved to the root element, because a new
// reader stands before the document and fromXml() is called with the group element as its current
// one.
PresetGroup* groupFromXml(const QString& xml)
{
    QXmlStreamReader reader(xml);
    reader.readNextStartElement();
    return PresetGroup::fromXml(reader, false, false, false);
}

// Gives an image a detected class without running a detection. The braces set the remaining fields
// to zero.
void detect(LmvImage& image, int label)
{
    LMVAIDetection detection{};
    detection.label = label;
    detection.valid = 1;
    image.setDetectedClass(detection);
}

// Forward means the images after the current one: from index 1 it reaches 2 and 3 but not 0. The
// pointers are compared, so the images must share one preset object and not hold copies.
TEST(OpenFileManagerBatch, PresetForwardAndToAll)
{
    Manager m(4);
    const ImageList all = m.files.images();
    m.files.synchronizeCurrentPresetForward(); // no current image: nothing
    m.files.setCurrentFileIndex(1);
    const QSharedPointer<Preset> chosen = namedPreset("Chosen");
    all[1]->setPreset(chosen, "pick", PushNoRecord);
    m.files.synchronizeCurrentPresetForward();
    EXPECT_NE(all[0]->preset(), chosen);
    EXPECT_EQ(all[2]->preset(), chosen);
    EXPECT_EQ(all[3]->preset(), chosen);
    m.files.synchronizeCurrentPresetToAll();
    EXPECT_EQ(all[0]->preset(), chosen);
}

// Nothing follows the last image, so the save must cover that image alone and leave the other two
// without a sidecar.
TEST(OpenFileManagerBatch, ForwardFromTheLastImageSavesItsSidecarAlone)
{
    QTemporaryDir dir;
    PresetManager presets;
    SidecarManager sidecars(presets, true);
    sidecars.setSidecarSavingEnabled(true);
    // Declared after the directory and so destroyed before it: the executor's destructor has
    // waited for its batches by the time the directory is removed.
    TaskExecutor executor;
    QSignalSpy finished(&executor, &TaskExecutor::finished);
    sidecars.setTaskExecutor(&executor);
    OpenFileManager files(nullptr, 10);
    files.setSidecarManager(&sidecars);
    files.addImages(documents(3, dir.filePath("p")), false);
    files.setCurrentFileIndex(2);
    files.synchronizeCurrentPresetForward();
    // The write happens after the call has returned, so the test waits for the batch. finished()
    // also comes when a task has failed, which is why the file itself is checked next.
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_TRUE(QFile::exists(dir.filePath("p2.jpg.sidecar")));
    EXPECT_FALSE(QFile::exists(dir.filePath("p0.jpg.sidecar")));
    EXPECT_FALSE(QFile::exists(dir.filePath("p1.jpg.sidecar")));
}

// A preset manager with two scene classes: "Portrait" (class 1), whose default preset is "Base"
// of the group "Mine", and "Landscape" (class 2, also class 3), which has none.
void giveScenePresets(PresetManager& presets)
{
    PresetGroup* mine = groupFromXml(
        "<group><names><name lang=\"en\">Mine</name></names><profile><uid>7</uid><names><name lang=\"en\">Base</name>"
        "</names><LVVersion>6</LVVersion></profile></group>");
    PresetGroup* scenes = groupFromXml(
        "<group><names><name lang=\"en\">Scenes</name></names><default_uid>1</default_uid>"
        "<profile><uid>1</uid><names><name lang=\"en\">Portrait</name></names><defaultPreset><type>custom</type>"
        "<groupName>Mine</groupName><presetName>Base</presetName></defaultPreset><LVVersion>6</LVVersion></profile>"
        "<profile><uid>2</uid><names><name lang=\"en\">Landscape</name></names><LVVersion>6</LVVersion></profile>"
        "<profile><uid>3</uid><mapto>2</mapto></profile></group>");
    scenes->setCategoryGroup(true);
    // The group "Mine" has to be in the list too, because Portrait refers to its default preset by
    // group name and preset name.
    presets.setPresetGroups({mine, scenes});
    presets.setCategoryPresetGroup(scenes);
}

// The open images, served by the preset manager, with the scene classes detected in them.
ImageList detectedScenes(OpenFileManager& files, PresetManager& presets, const QList<int>& labels)
{
    files.setPresetManager(&presets);
    const ImageList all = files.images();
    for (int i = 0; i < all.size(); ++i) {
        all[i]->setPresetManager(&presets);
        // An image without an entry in the list gets label 0, since value() gives a default for an
        // index out of range.
        detect(*all[i], labels.value(i));
    }
    return all;
}

// When the current image uses the default preset of its scene, the images after it do not get a
// copy of that preset but the one for their own scene. With the labels 1, 1 and 3, image 1 gets
// Portrait and image 2 gets Landscape.
TEST(OpenFileManagerBatch, FollowingImagesGetTheCategoryPresetOfTheirOwnScene)
{
    PresetManager presets;
    giveScenePresets(presets);
    const QSharedPointer<Preset> portrait = presets.categoryPreset(1);
    // Class 3 has no preset of its own; its entry maps to 2, so this gives Landscape, as the check
    // on the name confirms.
    const QSharedPointer<Preset> landscape = presets.categoryPreset(3);
    ASSERT_EQ(portrait->name(QStringLiteral("en")), "Portrait");
    ASSERT_EQ(landscape->name(QStringLiteral("en")), "Landscape");

    Manager m(3);
    const ImageList all = detectedScenes(m.files, presets, {1, 1, 3});
    m.files.setCurrentFileIndex(0);
    all[0]->setCategoryPreset(portrait, "scene", PushNoRecord); // the current image follows its scene's default
    // The rest of the test rests on this: the current image must really be on its scene's default
    // preset, not on a preset chosen by hand.
    ASSERT_EQ(all[0]->preset(), presets.defaultPresetForCategoryPreset(portrait));
    m.files.synchronizeCurrentPresetForward();
    EXPECT_EQ(all[1]->categoryPreset(), portrait);
    EXPECT_EQ(all[2]->categoryPreset(), landscape);
    EXPECT_NE(all[1]->preset(), all[2]->preset());
    EXPECT_TRUE(all[2]->needsCategoryPreset());
}

TEST(OpenFileManagerBatch, CategoryPresetToAllOnlyWhenImagesNeedOne)
{
    // This switch is shared by the whole process, so its value is kept and put back at the end.
    // The checks in between are non-fatal ones, because a fatal one would return early and leave
    // the switch changed for later tests.
    const bool before = Environment::imagesNeedCategoryPresetOnLoad();
    PresetManager presets;
    giveScenePresets(presets);
    const QSharedPointer<Preset> portrait = presets.categoryPreset(1);
    const QSharedPointer<Preset> landscape = presets.categoryPreset(3);
    Manager m(3);
    const ImageList all = detectedScenes(m.files, presets, {3, 1, 3});
    const QSharedPointer<Preset> own = all[1]->preset();

    // The two conditions are tried one at a time: first the switch is on without a current image,
    // then there is a current image with the switch off. Neither may change a preset.
    Environment::setImagesNeedCategoryPresetOnLoad(true);
    m.files.setCategoryPresetToAll(); // no current image: nothing
    EXPECT_EQ(all[1]->preset(), own);
    m.files.setCurrentFileIndex(1);
    Environment::setImagesNeedCategoryPresetOnLoad(false);
    m.files.setCategoryPresetToAll(); // the switch is off: nothing
    EXPECT_EQ(all[1]->preset(), own);
    EXPECT_TRUE(all[1]->categoryPreset().isNull());

    // The current image's scene maps to a default preset, so every other image gets the
    // category preset of its own scene.
    Environment::setImagesNeedCategoryPresetOnLoad(true);
    m.files.setCategoryPresetToAll();
    EXPECT_EQ(all[1]->categoryPreset(), portrait);
    EXPECT_EQ(all[1]->preset(), presets.defaultPresetForCategoryPreset(portrait));
    EXPECT_TRUE(all[1]->needsCategoryPreset());
    EXPECT_EQ(all[0]->categoryPreset(), landscape);
    EXPECT_EQ(all[2]->categoryPreset(), landscape);
    EXPECT_NE(all[0]->preset(), all[1]->preset());
    Environment::setImagesNeedCategoryPresetOnLoad(before);
}

// The given head size and ratios must arrive in the crop settings of all three images, and useAHC
// must be switched on with them.
TEST(OpenFileManagerBatch, HeadCropToAllGivesEveryImageTheHeadCrop)
{
    Manager m(3); // works without a current image
    QHeadCropProperties head;
    head.headSize = 2.5;
    head.widthRatio = 1;
    head.heightRatio = 1;
    m.files.setHeadCropToAll(head);
    for (const auto& image : m.files.images()) {
        EXPECT_TRUE(image->cropSettings().useAHC);
        EXPECT_EQ(image->cropSettings().headCropProperties.headSize, 2.5);
        EXPECT_EQ(image->cropSettings().headCropProperties.widthRatio, 1);
    }
}

// Setting a crop for all images also passes the rectangle to an image model that is attached to a
// document. Only the first image has a model here, and the second shows that none is required.
TEST(OpenFileManagerBatch, CropToAllTellsTheModelsResetDoesNot)
{
    Manager m(2);
    const ImageList all = m.files.images();
    auto* model = new ImageModel(all[0].data());
    all[0]->setImageModel(model);
    CropSettings crop;
    crop.cropRect = QRectF(0.2, 0.2, 0.5, 0.5);
    m.files.setCropToAll(crop); // works without a current image
    EXPECT_EQ(all[1]->cropSettings(), crop);
    EXPECT_EQ(model->crop(), crop.cropRect);
    // The reset puts the default crop back into the documents, but the model keeps its earlier
    // rectangle, so the two differ afterwards.
    m.files.resetCropToAll();
    EXPECT_EQ(all[0]->cropSettings(), CropSettings());
    EXPECT_EQ(model->crop(), crop.cropRect);
}

TEST(OpenFileManagerBatch, RawSettingsForwardAreCopies)
{
    Manager m(3);
    const ImageList all = m.files.images();
    m.files.setCurrentFileIndex(1);
    // The change is made on a copy that is then set on the image, so the parameters held by the
    // image are not altered in place.
    auto raw = QSharedPointer<LMVRAWParams>::create(*all[1]->rawParams());
    raw->iContrast = 42;
    all[1]->setCorrectionParamsRaw(raw);
    m.files.synchronizeCurrentRawSettingsForward();
    EXPECT_EQ(all[2]->rawParams()->iContrast, 42);
    // The value is the same but the object is not, so a later change to one image's raw parameters
    // does not reach the other. Image 0 lies before the current one and keeps its own.
    EXPECT_NE(all[2]->rawParams(), all[1]->rawParams());
    EXPECT_NE(all[0]->rawParams()->iContrast, 42);
}

// The start colour is worked out for each channel as the mean plus the factor times the deviation,
// with 255 as the upper limit. For 10, 20 and 30 the squared differences add up to 200; divided by
// 3 - 1 the root is 10, so the result is 20 + 10 = 30, or 0x1E.
TEST(OpenFileManagerBatch, InitialBackgroundIsTheMeanPlusDeviations)
{
    struct Case {
        QList<unsigned int> colours;
        double factor;
        unsigned int expected;
    };
    // In the last case the top channel holds 240, 250 and 255: the mean is about 248.3 and the
    // deviation about 7.6, so five deviations lead to about 286, which is cut to 255.
    const Case cases[] = {
        {{}, 1.0, 0u},
        {{0x00140A1Eu}, 1.0, 0x00140A1Eu},                    // one image: its own colour
        {{0x0A, 0x14, 0x1E}, 1.0, 0x1E},                      // 10, 20, 30: mean 20 plus 10
        {{0x0A, 0x14, 0x1E}, 0.0, 0x14},                      // the mean
        {{0xF00000u, 0xFA0000u, 0xFF0000u}, 5.0, 0xFF0000u}, // beyond 255: 255
    };
    for (const Case& c : cases) {
        Manager m;
        // One document more than there are colours, so that an image without a background colour
        // has to be left out of the mean. In the first case it is the only image, and the result
        // is 0.
        ImageList list = documents(c.colours.size() + 1);
        for (int i = 0; i < c.colours.size(); ++i) {
            list[i]->setDetector(QLMVPlatform::defaultDetector());
            list[i]->detector()->bDoneBGDetection = true;
            list[i]->detector()->rgbBG = c.colours[i];
        }
        m.files.addImages(list, false); // the last image has no background colour
        EXPECT_EQ(m.files.initialBG(c.factor), c.expected) << c.colours.size() << " " << c.factor;
    }
}

TEST(OpenFileManagerBatch, BackgroundSynchronisationStartsFromThePresets)
{
    Manager m(3);
    const ImageList all = m.files.images();
    // A tolerance that differs from the 77 of the source, so the last check can tell which of the
    // two was used.
    all[0]->preset()->params(0)->bgm_iTolerance = 3; // the preset's own value stays
    QLMVParams source(4);
    source.params[0].bgm_iTolerance = 77;
    source.params[0].bgm_iBG = 11;
    source.params[0].bgm_iFG = 12;
    m.files.setJobBGMaskParam(&source);
    EXPECT_EQ(m.files.jobBGMaskParams()->params[0].bgm_iTolerance, 77);

    // With the background off, the values in the source must not switch it on, neither in the
    // manager nor in an image.
    m.files.synchronizePostprocessingBG(false, 0x123456u, {}, &source, true);
    EXPECT_FALSE(m.files.backgroundEnabled());
    EXPECT_FALSE(all[2]->preset()->params(0)->bgm_bEnabled);

    // The list limits the change to image 1, which takes the tolerance and the mask values from
    // the source; image 2 stays off. The manager itself remembers the state and the colour.
    m.files.synchronizePostprocessingBG(true, 0x123456u, {all[1]}, &source, true);
    const LMVParams& on = *all[1]->preset()->params(0);
    EXPECT_TRUE(on.bgm_bEnabled);
    EXPECT_EQ(static_cast<unsigned int>(on.bgm_iColor), 0x123456u);
    EXPECT_EQ(on.bgm_iTolerance, 77);
    EXPECT_EQ(on.bgm_iBG, 11);
    EXPECT_TRUE(m.files.backgroundEnabled());
    EXPECT_EQ(m.files.backgroundColor(), 0x123456u);
    EXPECT_FALSE(all[2]->preset()->params(0)->bgm_bEnabled);

    // An empty list stands for all images. Without a source the mask values come from each image's
    // preset, so image 0 gets the new colour but keeps its tolerance of 3.
    m.files.synchronizePostprocessingBG(true, 0x654321u, {}, nullptr);
    EXPECT_EQ(static_cast<unsigned int>(all[0]->preset()->params(0)->bgm_iColor), 0x654321u);
    EXPECT_EQ(all[0]->preset()->params(0)->bgm_iTolerance, 3);
}

} // namespace
