/*
 * Unpacks a zip archive into an existing folder, reading the archive's structure itself and
 * leaving only inflating and checksums to zlib. The central directory is located from the end of
 * the file and then walked twice: the first pass only checks the entries, the second checks each
 * again and writes it. Files and folders are created relative to a descriptor of the target
 * folder, one path part at a time, so no symbolic link below it is followed. The first failure
 * stops the work and its text reaches the caller; what the second pass had written by then stays
 * on disk.
 */
#include "shell/ZipUnpack.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// Signatures as u32() returns them. Zip numbers are little-endian, so 0x04034b50 stands in the
// file as the bytes 50 4B 03 04.
constexpr quint32 kLocalHeader = 0x04034b50;
constexpr quint32 kDirectoryHeader = 0x02014b50;
constexpr quint32 kEnd = 0x06054b50;
constexpr quint32 kEnd64 = 0x06064b50;
constexpr quint32 kEnd64Locator = 0x07064b50;
// Lengths of the fixed part of each record; names, extra fields and comments follow and are
// measured separately.
constexpr qint64 kEndBytes = 22;
constexpr qint64 kEnd64Bytes = 56;
constexpr qint64 kLocatorBytes = 20;
constexpr qint64 kDirectoryBytes = 46;
constexpr qint64 kLocalBytes = 30;
constexpr qint64 kChunk = 64 * 1024;
constexpr int kUnixHost = 3;

// Goes through uchar because plain char may be signed, and a byte from 0x80 up would then spoil
// the result. The bytes 34 12 give 0x1234.
quint16 u16(const char* p)
{
    const auto* b = reinterpret_cast<const uchar*>(p);
    return quint16(b[0] | b[1] << 8);
}
quint32 u32(const char* p)
{
    const auto* b = reinterpret_cast<const uchar*>(p);
    // Widened before shifting: a top byte from 0x80 up, shifted by 24 as an int, would not fit.
    return quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
}
quint64 u64(const char* p) { return quint64(u32(p)) | quint64(u32(p + 4)) << 32; }

// A name any QString names: UTF-8, and the same bytes again when a path is made of it.
bool isUtf8Name(const QByteArray& name)
{
    // fromUtf8 puts U+FFFD in place of invalid bytes, so a lone FF comes back as EF BF BD and the
    // comparison fails.
    const QString text = QString::fromUtf8(name);
    return text.toUtf8() == name && QFile::encodeName(QFile::decodeName(name)) == name;
}

// One central directory entry as readMember fills it. Sizes and checksum are what the archive
// declares; copyData holds the real data against them.
struct Member {
    QByteArray name;
    QList<QByteArray> path;   // the folders and the name, without empty and "." parts
    bool folder = false;
    bool link = false;
    quint16 flags = 0;
    quint16 method = 0;
    quint32 crc = 0;
    quint64 packed = 0;
    quint64 size = 0;
    quint64 offset = 0;
};

// Made for a single run: the directory position, the root descriptor and the first error are kept
// as state and not reset.
class Unpacker
{
public:
    Unpacker(const QString& zipPath, const ZipBounds& bounds) : m_file(zipPath), m_bounds(bounds) {}
    ~Unpacker()
    {
        if (m_root >= 0)
            ::close(m_root);
    }

    bool run(const QString& folder)
    {
        if (!m_file.open(QIODevice::ReadOnly) || !findDirectory())
            return fail(notAZip());
        // The folder must exist and must not itself be a symbolic link, or the open fails.
        // Everything written later is reached from this descriptor, not from the path.
        m_root = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_root < 0)
            return fail(QStringLiteral("the archive cannot be unpacked"));
        // Everything is checked before the first byte is written; the second pass checks again,
        // since the file could change in between.
        return walk(false) && walk(true);
    }
    QString error() const { return m_error; }

private:
    static QString notAZip() { return QStringLiteral("the file could not be unpacked as a zip archive"); }
    // Keeps the first reason, the one nearest the cause, and returns false so that callers can
    // return it directly.
    bool fail(const QString& why)
    {
        if (m_error.isEmpty())
            m_error = why;
        return false;
    }

    bool readAt(quint64 offset, char* data, qint64 length)
    {
        // The offset is compared while still unsigned; a huge value cast first would turn
        // negative. A short read counts as a failure.
        return offset <= quint64(m_file.size()) && m_file.seek(qint64(offset)) && m_file.read(data, length) == length;
    }

    bool findDirectory()
    {
        const quint64 size = quint64(m_file.size());
        // The end record may be followed by a comment of up to 65535 bytes, so it starts within
        // the last 65557 bytes of the file.
        const qint64 tailBytes = qint64(qMin<quint64>(size, kEndBytes + 0xFFFF));
        if (tailBytes < kEndBytes)
            return false;
        QByteArray tail(int(tailBytes), '\0');
        if (!readAt(size - quint64(tailBytes), tail.data(), tailBytes))
            return false;
        // Searches backwards from the last place where the record fits. In a 100-byte archive
        // without a comment it is found at once, at 78. The comment length must fit too, which
        // rules out many chance matches of the signature.
        qint64 at = tailBytes - kEndBytes;
        while (at >= 0 && !(u32(tail.constData() + at) == kEnd && at + kEndBytes + u16(tail.constData() + at + 20) <= tailBytes))
            --at;
        if (at < 0)
            return false;
        const char* end = tail.constData() + at;
        if (u16(end + 4) != 0 || u16(end + 6) != 0)
            return false;   // spans several disks
        m_entries = u16(end + 10);
        m_directorySize = u32(end + 12);
        m_directory = u32(end + 16);
        // A full field means that the real value is in the ZIP64 end record. Its locator stands
        // directly before the ordinary end record and holds that record's offset.
        if (m_entries == 0xFFFF || m_directorySize == 0xFFFFFFFF || m_directory == 0xFFFFFFFF) {
            const quint64 endOffset = size - quint64(tailBytes) + quint64(at);
            char locator[kLocatorBytes];
            char record[kEnd64Bytes];
            if (endOffset < kLocatorBytes || !readAt(endOffset - kLocatorBytes, locator, kLocatorBytes)
                || u32(locator) != kEnd64Locator || !readAt(u64(locator + 8), record, kEnd64Bytes) || u32(record) != kEnd64)
                return false;
            m_entries = u64(record + 32);
            m_directorySize = u64(record + 40);
            m_directory = u64(record + 48);
        }
        // Written as a subtraction because the sum of two 64-bit values from the file could wrap
        // and pass.
        return m_directory <= size && m_directorySize <= size - m_directory;
    }

    // The member whose directory entry starts at `position`; `position` then names the next.
    bool readMember(quint64& position, Member& m)
    {
        // position never passes end: it starts at the directory and moves on only after the whole
        // entry was found to fit. The unsigned subtractions below rely on that.
        const quint64 end = m_directory + m_directorySize;
        char header[kDirectoryBytes];
        if (end - position < quint64(kDirectoryBytes) || !readAt(position, header, kDirectoryBytes)
            || u32(header) != kDirectoryHeader)
            return false;
        const int nameBytes = u16(header + 28);
        const int extraBytes = u16(header + 30);
        const int commentBytes = u16(header + 32);
        if (end - position - kDirectoryBytes < quint64(nameBytes + extraBytes + commentBytes))
            return false;
        QByteArray variable(nameBytes + extraBytes, '\0');
        if (!readAt(position + kDirectoryBytes, variable.data(), variable.size()))
            return false;
        position += quint64(kDirectoryBytes + nameBytes + extraBytes + commentBytes);

        m.name = variable.left(nameBytes);
        m.flags = u16(header + 8);
        m.method = u16(header + 10);
        m.crc = u32(header + 16);
        m.packed = u32(header + 20);
        m.size = u32(header + 24);
        m.offset = u32(header + 42);
        // The upper half of the external attributes is a Unix mode only if the entry was made on a
        // Unix host. 0xA1FF0000 gives 0xA1FF, octal 120777, a symbolic link.
        const quint32 mode = u32(header + 38) >> 16;
        m.link = (u16(header + 4) >> 8) == kUnixHost && (mode & S_IFMT) == S_IFLNK;
        m.folder = m.name.endsWith('/');
        // Sizes and offsets past 4 GiB stand in the ZIP64 field, in this order, each only where
        // the entry's own field is full.
        const char* extra = variable.constData() + nameBytes;
        // The extra field is a row of blocks, each with a two-byte id, a two-byte length and its
        // data. Unknown ids are skipped by their length.
        for (int at = 0; at + 4 <= extraBytes;) {
            const int id = u16(extra + at);
            const int length = u16(extra + at + 2);
            if (at + 4 + length > extraBytes)
                return false;
            if (id == 0x0001) {
                int field = at + 4;
                for (quint64* value : {&m.size, &m.packed, &m.offset}) {
                    // Fields that are not full take no room in the block. If size and offset are
                    // full but packed is not, size is read at at + 4 and offset at at + 12.
                    if (*value != 0xFFFFFFFF)
                        continue;
                    if (field + 8 > at + 4 + length)
                        return false;
                    *value = u64(extra + field);
                    field += 8;
                }
            }
            at += 4 + length;
        }
        m.path.clear();
        for (const QByteArray& part : m.name.split('/')) {
            // "a//./b/" becomes a and b. A ".." part is kept on purpose, so that check can refuse
            // it.
            if (!part.isEmpty() && part != ".")
                m.path << part;
        }
        return true;
    }

    // Judges the declared values only, adding the size to the running total of the current pass.
    // copyData later keeps the real output within the declared size, which makes these bounds hold
    // for the bytes written.
    bool check(const Member& m, quint64& total)
    {
        if (!isUtf8Name(m.name))
            return fail(QStringLiteral("the archive holds a name that is not UTF-8 (%1)").arg(QString::fromUtf8(m.name)));
        const QString shown = QString::fromUtf8(m.path.isEmpty() ? m.name : m.path.last());
        if (m.link)
            return fail(QStringLiteral("the archive holds a link (%1)").arg(shown));
        // Only a whole ".." part is refused; "a..b" is an ordinary name. A zero byte would cut the
        // name short in the system calls. An empty path is allowed for a folder such as "./",
        // which is the target folder itself.
        if (m.name.startsWith('/') || m.name.contains('\0') || m.path.contains("..") || (m.path.isEmpty() && !m.folder))
            return fail(QStringLiteral("the archive holds an entry outside its folder (%1)").arg(shown));
        if ((m.flags & 0x1) || (m.method != 0 && m.method != 8))
            return fail(notAZip());   // encrypted, or packed in a way the writers never use
        if (m.size > quint64(m_bounds.memberBytes))
            return fail(QStringLiteral("its member %1 unpacks to more than %2 MiB")
                            .arg(QString::fromUtf8(m.name)).arg(m_bounds.memberBytes >> 20));
        total += m.size;
        if (total > quint64(m_bounds.totalBytes))
            return fail(QStringLiteral("its members unpack to more than %1 MiB in all").arg(m_bounds.totalBytes >> 20));
        return true;
    }

    bool walk(bool write)
    {
        // Position and total start afresh in each pass. An entry count larger than the directory
        // can hold ends in readMember, which finds no room for another header.
        quint64 position = m_directory;
        quint64 total = 0;
        for (quint64 i = 0; i < m_entries; ++i) {
            Member m;
            if (!readMember(position, m))
                return fail(notAZip());
            // The order matters: extract relies on check having accepted this very Member, for
            // instance on a file's path not being empty.
            if (!check(m, total) || (write && !extract(m)))
                return false;
        }
        return true;
    }

    // The folder `count` parts down the member's path, made where missing; -1 when it cannot be.
    int openFolder(const Member& m, int count)
    {
        // A duplicate, because the loop closes every folder it steps out of and m_root must stay
        // open for the next member. The caller closes the descriptor returned.
        int folder = ::dup(m_root);
        for (int i = 0; i < count && folder >= 0; ++i) {
            const char* part = m.path.at(i).constData();
            ::mkdirat(folder, part, 0777);
            // The result of mkdirat is ignored, since the folder often exists already. This open
            // decides: it fails if the part is missing, a file or a symbolic link.
            const int inner = ::openat(folder, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(folder);
            folder = inner;
        }
        return folder;
    }

    bool writeFailed(const Member& m)
    {
        // Takes the reason from errno, so it suits failed system calls; faults in the archive's
        // format go through fail(notAZip()).
        return fail(QStringLiteral("its member %1 could not be unpacked: %2")
                        .arg(QString::fromUtf8(m.name), QString::fromLocal8Bit(std::strerror(errno))));
    }

    bool extract(const Member& m)
    {
        if (m.folder) {
            const int folder = openFolder(m, m.path.size());
            if (folder < 0)
                return writeFailed(m);
            ::close(folder);
            return true;
        }
        char local[kLocalBytes];
        if (!readAt(m.offset, local, kLocalBytes) || u32(local) != kLocalHeader)
            return fail(notAZip());
        // The local header has its own name and extra lengths, which may differ from the
        // directory's, so the data start is computed from them. Offset 100 with a 5-byte name and
        // no extra field gives 135.
        const quint64 data = m.offset + kLocalBytes + u16(local + 26) + u16(local + 28);
        if (data > quint64(m_file.size()) || m.packed > quint64(m_file.size()) - data || !m_file.seek(qint64(data)))
            return fail(notAZip());
        const int folder = openFolder(m, m.path.size() - 1);
        if (folder < 0)
            return writeFailed(m);
        // An existing file is emptied and rewritten, so of two members with the same path the
        // later one remains. A symbolic link in that place makes the open fail.
        const int out = ::openat(folder, m.path.last().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        ::close(folder);
        if (out < 0)
            return writeFailed(m);
        const bool copied = copyData(m, out);
        ::close(out);
        return copied;
    }

    bool writeAll(const Member& m, int out, const char* data, qint64 length)
    {
        while (length > 0) {
            // write may take fewer bytes than offered, so the loop continues from where it
            // stopped; an interrupted call is simply repeated.
            const ssize_t written = ::write(out, data, size_t(length));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return writeFailed(m);
            data += written;
            length -= written;
        }
        return true;
    }

    // The member's data, unpacked as far as its declared size and no further.
    bool copyData(const Member& m, int out)
    {
        QByteArray in(int(kChunk), '\0');
        QByteArray unpacked(int(kChunk), '\0');
        z_stream stream {};
        // Negative window bits select raw deflate data, which is how zip stores it, without zlib's
        // header and trailer.
        if (m.method == 8 && inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            return fail(notAZip());
        quint64 left = m.packed;
        quint64 produced = 0;
        uLong crc = crc32(0, nullptr, 0);
        bool ok = true;
        bool ended = false;
        while (ok && !ended) {
            // Refills only when the input is used up: one chunk of input can fill the output many
            // times over. The reads continue from where extract placed the file.
            if (stream.avail_in == 0 && left > 0) {
                const qint64 n = qint64(qMin<quint64>(left, kChunk));
                if (m_file.read(in.data(), n) != n) {
                    ok = fail(notAZip());
                    break;
                }
                left -= quint64(n);
                stream.next_in = reinterpret_cast<Bytef*>(in.data());
                stream.avail_in = uInt(n);
            }
            qint64 got = 0;
            if (m.method == 0) {
                got = stream.avail_in;
                std::memcpy(unpacked.data(), stream.next_in, size_t(got));
                stream.avail_in = 0;
                // Stored data ends with its last packed byte. 100000 bytes take two rounds, of
                // 65536 and 34464; an empty member ends in its first round.
                ended = left == 0;
            } else {
                stream.next_out = reinterpret_cast<Bytef*>(unpacked.data());
                stream.avail_out = uInt(kChunk);
                const int status = inflate(&stream, Z_NO_FLUSH);
                got = kChunk - stream.avail_out;
                ended = status == Z_STREAM_END;
                // Out of data before the stream's end, or data that is no deflate stream.
                if (!ended && status != Z_OK) {
                    ok = fail(notAZip());
                    break;
                }
            }
            // Tested before writing, so the excess never reaches the disk. produced stays at or
            // below m.size, which keeps the subtraction from wrapping.
            if (quint64(got) > m.size - produced) {
                ok = fail(QStringLiteral("its member %1 unpacks to more than it declares").arg(QString::fromUtf8(m.name)));
                break;
            }
            produced += quint64(got);
            crc = crc32(crc, reinterpret_cast<const Bytef*>(unpacked.constData()), uInt(got));
            ok = writeAll(m, out, unpacked.constData(), got);
        }
        // The loop leaves by break rather than return so that zlib's memory is released here on
        // failure as well.
        if (m.method == 8)
            inflateEnd(&stream);
        // Catches data that ends short of the declared size and data whose checksum over the
        // unpacked bytes is wrong.
        if (ok && (produced != m.size || crc != m.crc))
            ok = fail(notAZip());
        return ok;
    }

    QFile m_file;
    ZipBounds m_bounds;
    // -1 until run has opened the target folder; the destructor closes it only if that happened.
    int m_root = -1;
    // Set once by findDirectory, from the end record or its ZIP64 counterpart, and read by both
    // passes.
    quint64 m_entries = 0;
    quint64 m_directory = 0;
    quint64 m_directorySize = 0;
    QString m_error;
};

}  // namespace

// error may be null and is written only on failure. After a false result the folder can still hold
// members unpacked before the fault, the last perhaps in part.
bool unpackZip(const QString& zipPath, const QString& folder, const ZipBounds& bounds, QString* error)
{
    Unpacker unpacker(zipPath, bounds);
    if (unpacker.run(folder))
        return true;
    if (error)
        *error = unpacker.error();
    return false;
}
