#pragma once
// Names for files the server files away (originals, rejected inputs) in folders that many inputs
// share: a name already taken there holds another input's only copy and is never written over.

#include <QString>

#include <functional>

// `wanted` itself when nothing is there (not even a dangling link); otherwise the first free name
// of the form "IMG_0001 (2).jpg", "IMG_0001 (3).jpg" ... in the same folder, its stem shortened
// where the number would take the name past 255 bytes. The caller moves its
// file there on the main thread, which is the only one that files inputs away.
QString freeFilePath(const QString& wanted);

// The same rule where a name can also be spoken for without a file yet (an output promised to a
// job that has not ended): `alsoTaken` names those.
QString freeFilePath(const QString& wanted, const std::function<bool(const QString&)>& alsoTaken);

// The same numbering where `taken` alone says which names are spoken for: a file already there
// may be one the caller is allowed to replace (its own earlier output).
QString firstFreePath(const QString& wanted, const std::function<bool(const QString&)>& taken);

// The jobs mark what they file with a user attribute, which goes with the file where it is renamed
// or moved onto another disk. A file system without user attributes keeps none: the mark reads
// empty and nothing is ever taken for marked. The mark holds a digest of the file's bytes as they
// were marked: a file edited since (its attribute kept by a copy over it or an editor) is the
// user's, and its mark reads empty, as does one an older server wrote without the digest.
// Regular files only; links are not followed.
void setFilingMark(const QString& path, const char* name, const QByteArray& value);
// The same, on a regular file already open for reading (reached without following links).
void setFilingMark(int fd, const char* name, const QByteArray& value);
QByteArray filingMark(const QString& path, const char* name);

// Whether anything is at `path`, a dangling link included.
bool isTaken(const QString& path);

// Two regular files (links do not count) with the same bytes: a file of the wanted name that holds
// exactly the bytes being filed is that file again, and may be replaced by them.
bool sameBytes(const QString& a, const QString& b);
// The same, for two regular files already open for reading.
bool sameBytes(int a, int b);
// sameBytes(a, b) for two descriptors just opened, -1 for one that could not be (then false);
// both are closed.
bool sameBytesThenClose(int a, int b);
