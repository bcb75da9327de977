#pragma once

#include <string>

namespace PoDoFo {
class PdfObject;
}

// One JPEG image of a PDF document, as handed out by LMVPDFImageIterator::nextImage. It borrows the
// image object and its stored stream data from the document; both stay valid while the document
// lives and until the iterator's next nextImage call, which writes a pending replacement and
// deletes this object. The caller never deletes it.
class LMVPDFImage
{
public:
    LMVPDFImage();
    ~LMVPDFImage();
    LMVPDFImage(const LMVPDFImage&) = delete;
    LMVPDFImage& operator=(const LMVPDFImage&) = delete;

    PoDoFo::PdfObject* pdfObject() const { return m_pdfObject; }
    int objectNumber() const { return m_objectNumber; }

    // The image's stream data as stored in the PDF: a complete JPEG stream, still encoded.
    const unsigned char* compressedBuffer() const { return m_compressedBuffer; }
    int compressedLength() const { return m_compressedLength; }

    // Points the image at other encoded data and records a size for it; the document is not
    // changed by this (only a replacement path is written into the document).
    void setCompressedBuffer(void* data, int length, int width, int height);

    // A JPEG file (UTF-8 path) to write into the image object, with the size of its image in
    // pixels. Written by the iterator's next nextImage call; an empty path or a zero size leaves
    // the object as it is.
    void setCompressedBufferPath(const char* path, int width, int height);

    const std::string& replacementPath() const { return m_replacementPath; }
    int replacementWidth() const { return m_replacementWidth; }
    int replacementHeight() const { return m_replacementHeight; }

private:
    friend class LMVPDFImageIterator;

    int m_objectNumber = 0;
    int m_compressedLength = 0;
    PoDoFo::PdfObject* m_pdfObject = nullptr;
    const unsigned char* m_compressedBuffer = nullptr;
    std::string m_replacementPath;
    int m_replacementWidth = 0;
    int m_replacementHeight = 0;
};
