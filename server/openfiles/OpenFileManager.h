#pragma once
// The images an image-editing front end has open: the ordered list of image documents with a
// current image, fixed-size pages, a filmstrip window whose images are preloaded, and deferred
// navigation. It creates the documents for file paths (restoring their sidecars when loading is
// on), keeps a path index, saves sidecars when images close (when saving is on), copies settings
// across the open images (OpenFileManagerBatch.cpp) and reports every change through signals.
// It lives on the user-interface thread. Its two static folder helpers also serve the job
// manifest reader of the channels.

#include "document/CropSettings.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSharedPointer>
#include <QStringList>

#include <memory>

class LmvImage;
class Preset;
class PresetManager;
class QLMVParams;
class SidecarManager;

class OpenFileManager : public QObject {
    Q_OBJECT
public:
    using ImageList = QList<QSharedPointer<LmvImage>>;

    OpenFileManager(QObject* parent, int pageSize);
    ~OpenFileManager() override;

    void setDefaultPreset(QSharedPointer<Preset> preset);
    QSharedPointer<Preset> defaultPreset() const { return m_defaultPreset; }
    void setPresetManager(PresetManager* manager) { m_presetManager = manager; }
    void setSidecarManager(SidecarManager* manager) { m_sidecarManager = manager; }

    // ---- Queries -----------------------------------------------------------------------
    int pageSize() const { return m_pageSize; }
    int currentFileIndex() const { return m_currentIndex; }
    int currentPageNumber() const;
    int pageNumber(int index) const;
    int indexOnPage(int index) const;
    QPair<int, int> pageIndexRange(int page) const;
    int lastPageNumber() const;
    QSharedPointer<LmvImage> currentImage() const;
    QString currentFile() const;
    ImageList images() const { return m_images; }
    QStringList files() const;
    ImageList rawImages() const;
    ImageList imagesOnCurrentPage() const;
    QStringList filesOnCurrentPage() const;
    ImageList imagesVisibleOnFilmstrip() const;
    bool isIndexVisibleOnFilmstrip(int index) const;
    QPair<int, int> filmstripVisibleRange() const { return {m_filmstripFirst, m_filmstripLast}; }
    // One image, or an empty list for an index outside the list.
    ImageList getFileByIndex(int index) const;
    bool backgroundEnabled() const { return m_bgEnabled; }
    unsigned int backgroundColor() const { return m_bgColor; }
    const QLMVParams* jobBGMaskParams() const { return m_jobBGMaskStack.get(); }

    static QStringList sidecarFormatFileList(const QStringList& paths);
    // Absolute paths of a folder's files (hidden files left out, links to files kept): its own
    // files, or with `recursive` every file below it.
    static QStringList getFilesFromPath(const QString& folder, bool recursive);
    // The paths whose suffix is a supported input type, in the same order.
    static QStringList supportedFileList(const QStringList& paths);

    // ---- Changes -------------------------------------------------------------------------
    void setFiles(const QStringList& paths);
    void addFiles(const QStringList& paths, bool selectNew, bool detectorFlag);
    void addImages(const ImageList& images, bool selectNew);
    // Without a current image, or for an index outside the list, these do nothing.
    void removeCurrentImage();
    void removeImages(const ImageList& images);
    void removeFiles(const QStringList& paths);
    void removeByIndex(int index);
    void removeAllImages();
    void selectFileByIndex(int index);

    // ---- Batch edits across the open images ----------------------------------------------------
    unsigned int initialBG(double factor) const;
    void setJobBGMaskParam(QLMVParams* stack);

public slots:
    // A page size below 1 counts as 1.
    void setPageSize(int size);
    void setCurrentFileIndex(int index);
    void setFilmstripVisibleRange(int first, int last);
    void selectNextFile();
    void selectPreviousFile();
    void selectFirstFile();
    void selectLastFile();
    void selectNextPage();
    void selectPreviousPage();
    void selectFirstPage();
    void selectLastPage();
    void selectFileByIndexOnCurrentPage(int index);

    void synchronizeCurrentPresetForward();
    void synchronizeCurrentPresetToAll();
    void setCategoryPresetToAll();
    void setCropToAll(CropSettings settings);
    void setHeadCropToAll(QHeadCropProperties properties);
    void resetCropToAll();
    void synchronizeCurrentRawSettingsForward();
    void synchronizePostprocessingBG(bool enabled, unsigned int color, QList<QSharedPointer<LmvImage>> images,
        QLMVParams* source, bool copyExtra);
    void synchronizePostprocessingBG(bool enabled, unsigned int color, QList<QSharedPointer<LmvImage>> images,
        QLMVParams* source);

signals:
    void currentFileWillChange();
    void openFilesChanged(QStringList paths, bool added);
    void currentFileIndexChanged(int index, int page, int indexOnPage);
    void currentPageChanged(QList<QSharedPointer<LmvImage>> images);
    void requestPreloadImages(QList<QSharedPointer<LmvImage>> images);
    void openImagesChanged(QList<QSharedPointer<LmvImage>> images);
    void nextFileSelected(int index);
    void previousFileSelected(int index);
    void imagesClosed();
    void closedImageName(QString const& path);

private:
    int lastIndex() const { return m_images.size() - 1; }
    ImageList imagesOfPage(int page) const;
    static bool sameImages(const ImageList& a, const ImageList& b);
    void emitCurrentIndex();
    // Saves the sidecar (when saving is on) and forgets the path in the caches; the list is not touched.
    void closeImage(const QSharedPointer<LmvImage>& image);
    // Closes the current image (which must exist); `announce` emits closedImageName first.
    void closeCurrentImage(bool announce);
    void selectLater(int index);
    void synchronizePreset(bool forwardOnly);

    int m_pageSize;
    int m_currentIndex = -1;
    QSharedPointer<Preset> m_defaultPreset;
    PresetManager* m_presetManager = nullptr;
    SidecarManager* m_sidecarManager = nullptr;
    ImageList m_images;
    QHash<QString, QSharedPointer<LmvImage>> m_pathIndex;
    int m_filmstripFirst = -1;
    int m_filmstripLast = -1;
    bool m_bgEnabled = false;
    unsigned int m_bgColor = 0;
    std::unique_ptr<QLMVParams> m_jobBGMaskStack;
};
