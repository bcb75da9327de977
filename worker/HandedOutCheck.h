#pragma once
// Whether the file a job corrects is the one the server handed out. The server names that file in
// the job's output name (fileutils/HandedOutInput.h); a file put at the input's path after the
// hand-out (moved over it, or a folder on the way swapped for a link) is another photograph,
// whose correction would be filed with the first one's original.

#include <QString>

class HandedOutCheck
{
public:
    // Opens `input` as the job's correction will; `outputPath` is the assignment's output.
    HandedOutCheck(const QString& input, const QString& outputPath);
    ~HandedOutCheck();
    HandedOutCheck(const HandedOutCheck&) = delete;
    HandedOutCheck& operator=(const HandedOutCheck&) = delete;

    // The file opened and the file now at the input's path are both the one handed out, as it was
    // then. True where the server said nothing about it.
    bool holds() const;

private:
    QString m_input;
    int m_fd = -1;
    bool m_checked = false;   // the server named a file, or said it holds none
    bool m_noFile = false;    // the server said it holds none
    struct Expected {
        unsigned long long device = 0, inode = 0;
        long long size = 0, modifiedNs = 0;
    } m_expected;
};
