/*
 * Compares the identity the server wrote into the output path with the file behind the input path:
 * the constructor parses the identity and opens the input, holds() checks both, and the descriptor
 * stays open until destruction.
 */
#include "HandedOutCheck.h"

#include "fileutils/HandedOutInput.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

HandedOutCheck::HandedOutCheck(const QString& input, const QString& outputPath) : m_input(input)
{
    handedout::Identity expected;
    switch (handedout::parseOutputPath(outputPath, &expected)) {
    case handedout::Said::Nothing: return;
    case handedout::Said::NoFile:
        m_checked = true;
        m_noFile = true;
        return;
    case handedout::Said::File: break;
    }
    m_checked = true;
    m_expected = {expected.device, expected.inode, expected.size, expected.modifiedNs};
    // O_NONBLOCK keeps a named pipe at this path from hanging the open. A failed open leaves m_fd
    // at -1, which holds() answers with false.
    m_fd = ::open(QFile::encodeName(input).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

HandedOutCheck::~HandedOutCheck()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool HandedOutCheck::holds() const
{
    if (!m_checked)
        return true;
    if (m_noFile || m_fd < 0)
        return false;
    const auto matches = [this](const struct stat& st) {
        const handedout::Identity id = handedout::Identity::of(st);
        return id.device == m_expected.device && id.inode == m_expected.inode && id.size == m_expected.size
            && id.modifiedNs == m_expected.modifiedNs;
    };
    // fstat sees a change to the opened file itself, stat sees another file now standing at the
    // path; either one alone would miss the other case.
    struct stat opened;
    struct stat atPath;
    return ::fstat(m_fd, &opened) == 0 && matches(opened) && ::stat(QFile::encodeName(m_input).constData(), &atPath) == 0
        && matches(atPath);
}
