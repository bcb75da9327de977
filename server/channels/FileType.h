#pragma once
// Input file types a channel accepts. The values are stored in no file as numbers (the channels
// file writes names), but they are the flags the channels and jobs combine.

#include <QFlags>

enum class FileType : int {
    Jpeg = 0x01,
    Png = 0x02,
    Webp = 0x04,
    Raw = 0x08,
    Tiff = 0x10,
    Pdf = 0x20,
};
Q_DECLARE_FLAGS(FileTypes, FileType)
Q_DECLARE_OPERATORS_FOR_FLAGS(FileTypes)

// Every type but Webp, which no worker decodes.
inline FileTypes defaultAcceptedFileTypes() { return FileTypes(0x3B); }
