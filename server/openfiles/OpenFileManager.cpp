// The open-file manager: opening and closing images, pages, the filmstrip and navigation.
#include "openfiles/OpenFileManager.h"

#include "document/QLMVParams.h"
#include "environment/Environment.h"
#include "imagedocument/LmvImage.h"
#include "openfiles/SidecarManager.h"
#include "platform/QLMVPlatform.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QPixmapCache>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// Deferred navigation: the current image changes this long after the request.
constexpr int kNavigationDelayMs = 100;
// Images on either side of the current one that the filmstrip rule counts as visible.
constexpr int kNeighbourhood = 10;
// The widest filmstrip range that is preloaded.
constexpr int kFilmstripSpan = 20;

// The framework's pixmap cache is told to forget a closed image's path except in the run-time
// versions 5.8.0 to 5.9.1, whose cache removal was unsafe there.
bool pixmapCacheRemovalAllowed()
{
    // Major, minor and patch are weighed 100, 10 and 1: "5.9.1" gives 591 and is refused, "5.15.2"
    // gives 500 + 150 + 2 = 652 and is allowed. A version that is not three plain numbers counts
    // as not allowed, so the path then simply stays in the cache.
    const QStringList parts = QString::fromLatin1(qVersion()).split(QLatin1Char('.'));
    if (parts.size() != 3)
        return false;
    bool ok[3] = {false, false, false};
    const int code = parts[0].toInt(&ok[0]) * 100 + parts[1].toInt(&ok[1]) * 10 + parts[2].toInt(&ok[2]);
    return ok[0] && ok[1] && ok[2] && (code < 580 || code > 591);
}

// Looks at the file name alone, so a dot in a folder name does not count. "scan.tar.gz" gives
// "gz"; a name without a dot, or ending in one, gives an empty string. Letter case is kept, which
// matters to callers that compare exactly.
QString suffixAfterLastDot(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

} // namespace

// The page size is held at 1 or more, here and in setPageSize, because the page arithmetic divides
// by it.
OpenFileManager::OpenFileManager(QObject* parent, int pageSize)
    : QObject(parent)
    , m_pageSize(std::max(1, pageSize))
    , m_jobBGMaskStack(new QLMVParams(4))
{
    // The image lists travel in the signals, also to receivers on other threads.
    qRegisterMetaType<ImageList>("QList<QSharedPointer<LmvImage> >");
}

OpenFileManager::~OpenFileManager() = default;

// Takes effect for the documents addFiles creates from now on; images already open are not touched
// here.
void OpenFileManager::setDefaultPreset(QSharedPointer<Preset> preset)
{
    if (preset == m_defaultPreset)
        return;
    m_defaultPreset = preset;
}

// ---- Pages and queries --------------------------------------------------------------------------

int OpenFileManager::pageNumber(int index) const
{
    // Rounds down rather than towards zero: with pages of 10, index 25 is on page 2, and index -1
    // (no current image) gives page -1, where integer division would give 0.
    return static_cast<int>(std::floor(static_cast<double>(index) / m_pageSize));
}

int OpenFileManager::indexOnPage(int index) const { return index % m_pageSize; }

// With no current image the first page counts as the current one.
int OpenFileManager::currentPageNumber() const { return pageNumber(std::max(m_currentIndex, 0)); }

// Both ends are inclusive and not limited to the open images: page 2 of size 10 is 20 to 29 even
// when 25 images are open. imagesOfPage does the limiting.
QPair<int, int> OpenFileManager::pageIndexRange(int page) const
{
    return {m_pageSize * page, m_pageSize * (page + 1) - 1};
}

// An empty list reports page 0, so the page count used as a divisor in selectNextPage is at least
// 1.
int OpenFileManager::lastPageNumber() const { return m_images.isEmpty() ? 0 : pageNumber(lastIndex()); }

OpenFileManager::ImageList OpenFileManager::imagesOfPage(int page) const
{
    if (m_images.isEmpty())
        return {};
    const int last = lastIndex();
    // Both ends are clamped to the open images. With 25 images and pages of 10, page 2 yields 20
    // to 24; a page past the end yields the last image alone, not an empty list.
    const int from = std::max(0, std::min(last, m_pageSize * page));
    const int to = std::max(0, std::min(last, m_pageSize * (page + 1) - 1));
    return m_images.mid(from, to - from + 1);
}

// Null when nothing is selected; callers test the pointer before using it.
QSharedPointer<LmvImage> OpenFileManager::currentImage() const
{
    return m_currentIndex >= 0 && m_currentIndex < m_images.size() ? m_images.at(m_currentIndex)
                                                                   : QSharedPointer<LmvImage>();
}

QString OpenFileManager::currentFile() const
{
    const QSharedPointer<LmvImage> image = currentImage();
    return image ? image->filePath() : QString();
}

QStringList OpenFileManager::files() const
{
    QStringList paths;
    for (const QSharedPointer<LmvImage>& image : m_images)
        paths << image->filePath();
    return paths;
}

OpenFileManager::ImageList OpenFileManager::rawImages() const
{
    ImageList raws;
    for (const QSharedPointer<LmvImage>& image : m_images) {
        if (Environment::isSupportedRawExtension(suffixAfterLastDot(image->filePath())))
            raws << image;
    }
    return raws;
}

OpenFileManager::ImageList OpenFileManager::imagesOnCurrentPage() const { return imagesOfPage(currentPageNumber()); }

QStringList OpenFileManager::filesOnCurrentPage() const
{
    QStringList paths;
    for (const QSharedPointer<LmvImage>& image : imagesOnCurrentPage())
        paths << image->filePath();
    return paths;
}

bool OpenFileManager::isIndexVisibleOnFilmstrip(int index) const
{
    // Both ends are exclusive, and a last index of -1 leaves the range open upwards.
    if (m_filmstripFirst < index && (index < m_filmstripLast || m_filmstripLast == -1))
        return true;
    // Images near the current one count as visible even when the strip is scrolled elsewhere. The
    // bounds are exclusive too: with image 20 current, 11 to 29 qualify.
    return m_currentIndex != -1 && m_currentIndex - kNeighbourhood < index && index < m_currentIndex + kNeighbourhood;
}

OpenFileManager::ImageList OpenFileManager::imagesVisibleOnFilmstrip() const
{
    ImageList visible;
    for (int i = 0; i < m_images.size(); ++i) {
        if (isIndexVisibleOnFilmstrip(i))
            visible << m_images.at(i);
    }
    return visible;
}

// A list of one image, or an empty list for an index out of range.
OpenFileManager::ImageList OpenFileManager::getFileByIndex(int index) const
{
    if (index < 0 || index >= m_images.size())
        return {};
    return {m_images.at(index)};
}

QStringList OpenFileManager::sidecarFormatFileList(const QStringList& paths)
{
    QStringList sidecars;
    for (const QString& path : paths) {
        if (suffixAfterLastDot(path) == QLatin1String("halcyra"))
            sidecars << path;
    }
    return sidecars;
}

// Compares the documents themselves and their order, not their paths: a file closed and reopened
// is a different image, and a page that holds it has changed.
bool OpenFileManager::sameImages(const ImageList& a, const ImageList& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a.at(i).data() != b.at(i).data())
            return false;
    }
    return true;
}

// Also sent when nothing is selected, with index and page both -1, so receivers must accept
// negative values.
void OpenFileManager::emitCurrentIndex()
{
    emit currentFileIndexChanged(m_currentIndex, pageNumber(m_currentIndex), indexOnPage(m_currentIndex));
}

// ---- Opening ------------------------------------------------------------------------------------

void OpenFileManager::setFiles(const QStringList& paths)
{
    if (!m_images.isEmpty() && files() == paths)
        return;
    // The open images are dropped without signals; their edits are kept in their sidecars first,
    // as a close would keep them, so that reopening them in another order loses nothing.
    for (const QSharedPointer<LmvImage>& image : m_images)
        closeImage(image);
    m_images.clear();
    m_pathIndex.clear();
    // Without this reset, addImages would find its first new index, 0, equal to an old current
    // index of 0 and would skip the selection.
    m_currentIndex = -1;
    addFiles(paths, true, false);
}

void OpenFileManager::addFiles(const QStringList& paths, bool selectNew, bool detectorFlag)
{
    const QMimeDatabase mimes;
    QSet<QString> taken;
    ImageList created;
    for (const QString& path : paths) {
        // The type is read from the file's content, so a JPEG or TIFF with a misleading extension
        // is still opened; other formats must pass supportedFileList.
        const QMimeType type = mimes.mimeTypeForFile(path, QMimeDatabase::MatchContent);
        const bool image = type.inherits(QStringLiteral("image/jpeg")) || type.inherits(QStringLiteral("image/tiff"))
            || !supportedFileList({path}).isEmpty();
        // Already open, or named twice in one call: one document per path.
        if (!image || m_pathIndex.contains(path) || taken.contains(path))
            continue;
        // m_pathIndex is filled later, by addImages, so it cannot catch a path repeated within
        // this call.
        taken.insert(path);
        // The last reference may be dropped while the document is still in use further up the call
        // stack, or on another thread; deleteLater leaves the deletion to the event loop of the
        // document's own thread.
        QSharedPointer<LmvImage> document(new LmvImage(path), &QObject::deleteLater);
        document->setPresetManager(m_presetManager);
        // A document belongs to the thread that creates it. When that is not the manager's, it is
        // handed over here, from its creating thread, as Qt requires.
        if (document->thread() != thread())
            document->moveToThread(thread());
        document->setDefaultPreset(m_defaultPreset, QString(), PushNoRecord);
        document->setNeedsCategoryPreset(Environment::aiEngine() ? Environment::imagesNeedCategoryPresetOnLoad() : false);
        document->setDetector(QLMVPlatform::defaultDetector(), detectorFlag);
        // Read after the preset and the detector are set and before addImages announces the
        // document, so receivers see it with its sidecar already loaded.
        if (m_sidecarManager && m_sidecarManager->sidecarLoadingEnabled())
            m_sidecarManager->loadSidecar(document);
        created << document;
    }
    addImages(created, selectNew);
}

void OpenFileManager::addImages(const ImageList& images, bool selectNew)
{
    // Starts as the current index so that a call that adds nothing also selects nothing.
    int firstNew = m_currentIndex;
    ImageList added;
    for (const QSharedPointer<LmvImage>& image : images) {
        if (image)
            added << image;
    }
    if (!added.isEmpty()) {
        const ImageList pageBefore = imagesOnCurrentPage();
        // The index the first added image is about to get: with three images open it is 3.
        firstNew = m_images.size();
        QStringList addedPaths;
        for (const QSharedPointer<LmvImage>& image : added) {
            m_images << image;
            const QString path = image->filePath();
            // An image without a path is opened as well, but it cannot be found by path and is not
            // named in openFilesChanged.
            if (!path.isEmpty()) {
                m_pathIndex.insert(path, image);
                addedPaths << path;
            }
        }
        emit openImagesChanged(m_images);
        emit openFilesChanged(addedPaths, true);
        const ImageList pageAfter = imagesOnCurrentPage();
        // Images appended behind a full current page leave it as it was, and its views need no
        // reload.
        if (!sameImages(pageBefore, pageAfter))
            emit currentPageChanged(pageAfter);
    }
    if (selectNew && firstNew != m_currentIndex)
        setCurrentFileIndex(firstNew);
}

// ---- Selection, pages and the filmstrip ---------------------------------------------------------------

void OpenFileManager::setCurrentFileIndex(int index)
{
    if (index == m_currentIndex || m_images.isEmpty())
        return;
    // Sent while m_currentIndex still holds the old value, so a receiver can still reach the image
    // being left.
    emit currentFileWillChange();
    const int old = m_currentIndex;
    // An index past the end selects the last image; a negative one clears the selection.
    m_currentIndex = std::min(index, lastIndex());
    if (m_currentIndex < 0)
        m_currentIndex = -1;
    if (pageNumber(std::max(old, 0)) != pageNumber(std::max(m_currentIndex, 0)))
        emit currentPageChanged(imagesOnCurrentPage());
    emitCurrentIndex();
}

// The current image stays selected, but its place is renumbered: index 12 is page 1, position 2
// with pages of 10, and page 2, position 2 with pages of 5. Both signals are therefore sent
// without comparing.
void OpenFileManager::setPageSize(int size)
{
    size = std::max(1, size);
    if (size == m_pageSize)
        return;
    m_pageSize = size;
    emit currentPageChanged(imagesOnCurrentPage());
    emitCurrentIndex();
}

void OpenFileManager::setFilmstripVisibleRange(int first, int last)
{
    if (first < 0 && last < 0)
        return;
    // The range is cut to the span from whichever end is known: 5 to 60 becomes 5 to 25, and an
    // unknown first with last 30 becomes 10 to 30.
    if (first >= 0)
        last = std::max(first, std::min(last, first + kFilmstripSpan));
    else
        first = std::max(first, last - kFilmstripSpan);
    const int n = m_images.size();
    // With no images open both ends become 0, nothing is visible and no preload is requested.
    m_filmstripFirst = std::max(0, std::min(first, n - 1));
    m_filmstripLast = std::max(m_filmstripFirst, std::min(n - 1, last));
    // The preload also covers the neighbours of the current image, which may lie outside the range
    // just set.
    const ImageList visible = imagesVisibleOnFilmstrip();
    if (!visible.isEmpty())
        emit requestPreloadImages(visible);
}

// ---- Closing ----------------------------------------------------------------------------------------

void OpenFileManager::closeImage(const QSharedPointer<LmvImage>& image)
{
    // Does what a close owes to the sidecar and the caches; taking the image out of m_images and
    // sending the signals is left to the caller.
    if (m_sidecarManager && m_sidecarManager->sidecarSavingEnabled())
        m_sidecarManager->saveSidecar(image);
    const QString path = image->filePath();
    // addImages does not refuse a second document with the same path, and the index then holds the
    // later one; closing the earlier must not remove that entry.
    if (m_pathIndex.value(path) == image)
        m_pathIndex.remove(path);
    Environment::aspectsCache.remove(path);
    if (pixmapCacheRemovalAllowed())
        QPixmapCache::remove(path);
}

void OpenFileManager::removeCurrentImage()
{
    if (currentImage())
        closeCurrentImage(true);
}

void OpenFileManager::removeByIndex(int index)
{
    if (index < 0 || index >= m_images.size())
        return;
    const QSharedPointer<LmvImage> image = m_images.at(index);
    // The name is announced here for both branches, which is why closeCurrentImage is told not to
    // announce it again.
    emit closedImageName(image->filePath());
    if (index == m_currentIndex)
        closeCurrentImage(false);
    else
        removeImages({image});
}

void OpenFileManager::closeCurrentImage(bool announce)
{
    // Needs a current image; both callers make sure of it. This reference also keeps the document
    // alive until the signals below have been sent.
    const QSharedPointer<LmvImage> image = currentImage();
    if (announce)
        emit closedImageName(image->filePath());
    emit currentFileWillChange();
    closeImage(image);
    m_images.removeAt(m_currentIndex);
    emit openImagesChanged(m_images);
    emit openFilesChanged(files(), false);
    // The index stays put, so the image that followed becomes current. Closing the last of five
    // moves from 4 to 3; closing the only image gives -1.
    m_currentIndex = std::min(m_currentIndex, lastIndex());
    if (m_currentIndex < 0)
        m_currentIndex = -1;
    emit currentPageChanged(imagesOnCurrentPage());
    emitCurrentIndex();
    emit imagesClosed();
}

void OpenFileManager::removeImages(const ImageList& images)
{
    if (images.isEmpty())
        return;
    emit currentFileWillChange();
    // Remembered as a document because the removals below shift the indexes.
    const QSharedPointer<LmvImage> current = currentImage();
    const ImageList pageBefore = imagesOnCurrentPage();
    bool shrank = false;
    for (const QSharedPointer<LmvImage>& image : images) {
        // Looked up afresh each time, since earlier removals move the rest. A null entry, or an
        // image listed twice, is skipped.
        const int at = image ? m_images.indexOf(image) : -1;
        if (at < 0)
            continue; // not open
        closeImage(image);
        m_images.removeAt(at);
        shrank = true;
    }
    if (!shrank)
        return;
    emit openImagesChanged(m_images);
    emit openFilesChanged(files(), false);
    const int stillAt = current ? m_images.indexOf(current) : -1;
    if (stillAt >= 0) {
        // The current image survived, so the selection follows it: if it was at 5 and one before
        // it was closed, it is now at 4.
        setCurrentFileIndex(stillAt);
    } else {
        m_currentIndex = std::min(m_currentIndex, lastIndex());
        if (m_currentIndex < 0)
            m_currentIndex = -1;
        const ImageList pageAfter = imagesOnCurrentPage();
        if (!sameImages(pageBefore, pageAfter))
            emit currentPageChanged(pageAfter);
        emitCurrentIndex();
    }
    emit imagesClosed();
}

// Paths that are not open are ignored.
void OpenFileManager::removeFiles(const QStringList& paths)
{
    ImageList images;
    for (const QString& path : paths) {
        const QSharedPointer<LmvImage> image = m_pathIndex.value(path);
        if (image)
            images << image;
    }
    removeImages(images);
}

void OpenFileManager::removeAllImages()
{
    // A copy: removeImages walks its argument while it shrinks the list.
    const ImageList all = m_images;
    removeImages(all);
    // The background settings are reset here even when no image was open.
    m_bgEnabled = false;
    m_bgColor = 0;
}

// ---- Deferred navigation --------------------------------------------------------------------------------

void OpenFileManager::selectLater(int index)
{
    // The index, not the image, is remembered, and it is applied to whatever is open when the
    // timer fires. Requests are not merged: each one fires, in turn. Passing this as context drops
    // a pending request if the manager is destroyed first.
    QTimer::singleShot(kNavigationDelayMs, this, [this, index] { setCurrentFileIndex(index); });
}

void OpenFileManager::selectNextFile()
{
    const int n = m_images.size();
    if (n == 0)
        return;
    // Wraps round: from the last of five images, (4 + 1) % 5 is 0. With nothing selected, -1 leads
    // to the first image.
    const int target = (m_currentIndex + 1) % n;
    if (n != 1 && target != m_currentIndex)
        selectLater(target);
    // Sent at once, before the delayed change, and also for a single image, where no change
    // follows.
    emit nextFileSelected(target);
}

void OpenFileManager::selectPreviousFile()
{
    const int n = m_images.size();
    if (n == 0)
        return;
    // Adding n keeps the value from going negative at the first image: with five images, (5 + 0 -
    // 1) % 5 is 4, the last.
    const int target = (n + m_currentIndex - 1) % n;
    if (n != 1 && target != m_currentIndex)
        selectLater(target);
    emit previousFileSelected(target);
}

void OpenFileManager::selectFileByIndex(int index)
{
    // The range is not checked here; setCurrentFileIndex deals with it when the timer fires.
    if (m_images.size() <= 1 || index == m_currentIndex)
        return;
    selectLater(index);
}

void OpenFileManager::selectFirstFile()
{
    if (m_images.size() <= 1 || m_currentIndex == 0)
        return;
    selectLater(0);
}

void OpenFileManager::selectFirstPage() { selectFirstFile(); }

void OpenFileManager::selectLastFile()
{
    const int n = m_images.size();
    if (n <= 1 || m_currentIndex == n - 1)
        return;
    selectLater(n - 1);
}

void OpenFileManager::selectNextPage()
{
    if (m_images.size() <= 1)
        return;
    // Goes to the first image of the next page and wraps: with 25 images and pages of 10, page 0
    // leads to index 10 and page 2 back to 0.
    const int target = m_pageSize * ((currentPageNumber() + 1) % (lastPageNumber() + 1));
    if (target != m_currentIndex)
        selectLater(target);
}

void OpenFileManager::selectPreviousPage()
{
    const int n = m_images.size();
    if (n <= 1)
        return;
    const int page = currentPageNumber();
    const int previous = page == 0 ? lastPageNumber() : page - 1;
    // Lands on the last image of the previous page, as when stepping backwards: page 1 leads to
    // index 9. From page 0 it wraps to the last page, where 25 images limit 29 to 24.
    const int target = std::max(0, std::min(n - 1, m_pageSize * (previous + 1) - 1));
    if (target != m_currentIndex)
        selectLater(target);
}

void OpenFileManager::selectLastPage()
{
    if (m_images.size() <= 1)
        return;
    // The first image of the last page, not the last image: 20 for 25 images in pages of 10, where
    // selectLastFile goes to 24.
    const int target = m_pageSize * lastPageNumber();
    if (target != m_currentIndex)
        selectLater(target);
}

void OpenFileManager::selectFileByIndexOnCurrentPage(int index)
{
    if (m_images.size() <= 1)
        return;
    // Turns a position on the page into an index in the whole list: position 3 on page 1 with
    // pages of 10 is 13. The page is the one current at the call, not when the timer fires.
    const int target = index + m_pageSize * currentPageNumber();
    if (target != m_currentIndex)
        selectLater(target);
}
