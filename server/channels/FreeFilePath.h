#pragma once
// Names for files the server files away (originals, rejected inputs) in folders that many inputs
// share: a name already taken there holds another input's only copy and is never written over.

#include <QString>

// `wanted` itself when nothing is there (not even a dangling link); otherwise the first free name
// of the form "IMG_0001 (2).jpg", "IMG_0001 (3).jpg" ... in the same folder. The caller moves its
// file there on the main thread, which is the only one that files inputs away.
QString freeFilePath(const QString& wanted);
