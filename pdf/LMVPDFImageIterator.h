#pragma once

#include "LMVPDFImage.h"

namespace PoDoFo {
class PdfMemDocument;
}

// A PDF document seen as the list of its JPEG (DCTDecode) image objects, in document order. Load a
// file, call nextImage until it returns null (each call first writes the replacement set on the
// image it returned before), then save. Nothing throws; load and save report by result code.
class LMVPDFImageIterator
{
public:
    // Result codes of load.
    enum LoadResult {
        LoadOk = 0,
        LoadFileNotFound = 1,     // missing, unreadable, or an invalid handle
        LoadEncrypted = 2,        // the document needs a password
        LoadInvalidDocument = 3,  // any other error: not a PDF, damaged, truncated
    };
    // Result codes of save.
    enum SaveResult {
        SaveOk = 0,
        SaveCannotOpen = 1,       // the target (or the temporary file beside it) cannot be written
        SaveFailed = 2,           // any other error while writing the document
    };

    // Owns a new, empty document.
    LMVPDFImageIterator();
    // Walks `document` without owning it; null behaves as the default constructor.
    explicit LMVPDFImageIterator(PoDoFo::PdfMemDocument* document);
    ~LMVPDFImageIterator();
    LMVPDFImageIterator(const LMVPDFImageIterator&) = delete;
    LMVPDFImageIterator& operator=(const LMVPDFImageIterator&) = delete;

    int load(const char* path);
    // Writes the document to a temporary file beside `path` and renames it over `path`, so a
    // failed save leaves an existing file untouched.
    int save(const char* path);

    PoDoFo::PdfMemDocument* document() const;
    // The caller takes ownership of the document; the iterator keeps using it.
    PoDoFo::PdfMemDocument* takeDocument();

    LMVPDFImage* nextImage();

    void setExpandImageData(bool expand);
    bool expandImageData() const;

private:
    struct Private;
    Private* d;
};
