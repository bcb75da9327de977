/*
 * Holds the replacement settings that LMVPDFImageIterator reads when it moves on.
 */
#include "LMVPDFImage.h"

LMVPDFImage::LMVPDFImage() = default;

LMVPDFImage::~LMVPDFImage() = default;

void LMVPDFImage::setCompressedBuffer(void* data, int length, int width, int height)
{
    // Only the pointer is kept.
    m_compressedBuffer = static_cast<const unsigned char*>(data);
    m_compressedLength = length;
    m_replacementWidth = width;
    m_replacementHeight = height;
}

void LMVPDFImage::setCompressedBufferPath(const char* path, int width, int height)
{
    // Null becomes an empty path, which writeReplacement skips.
    m_replacementPath = path ? path : "";
    m_replacementWidth = width;
    m_replacementHeight = height;
}
