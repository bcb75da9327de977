#pragma once
// Small file helpers of the worker tests. The images themselves come from the shared helpers:
// the photographs (testsupport), CMYK, grey and synthetic images (imageio's test images) and
// re-encoded JPEGs and PDFs (the PDF library's test fixtures).

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace workerfixtures {

QByteArray bytes(const std::vector<uint8_t>& data);

// Writes the file, creating its folder; true when every byte is written.
bool writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);

} // namespace workerfixtures
