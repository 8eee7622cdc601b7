// Files with sharing modes, the temporary attribute and positioned I/O (CreateFileW,
// ReadFile/WriteFile with an offset, GetFileSize, FlushFileBuffers, DeleteFileW).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace norvi::os {

using FileHandle = int;
inline constexpr FileHandle kInvalidFile = -1;

enum class Access { Read, ReadWrite };

// Which other opens the opener tolerates. Sharing is enforced among all opens made through
// this layer, in this and in every other process, as CreateFileW does: an open fails with
// EBUSY when it wants to read or write what an earlier open does not share, or does not
// share reading while an earlier open reads. "Not shared" thus fails while the file is
// open elsewhere and makes later opens fail until it is closed; an open that shares only
// reading keeps later writers out (unlike CreateFileW it is not refused because a writer
// that shares writing has the file already). The record goes with the handle's last
// descriptor, also when the process dies.
enum Share : unsigned { ShareNone = 0, ShareRead = 1, ShareWrite = 2 };

enum class Disposition {
    OpenExisting, // fail when missing
    CreateAlways, // create anew, truncating an existing file
    CreateNew,    // fail when it exists
};

struct OpenOptions {
    Access access = Access::Read;
    unsigned share = ShareRead;
    Disposition disposition = Disposition::OpenExisting;
    bool temporary = false; // sets the temporary attribute on files it creates
};

// CreateFileW. Returns kInvalidFile on failure (errno tells why).
FileHandle openFile(std::u16string_view path, const OpenOptions& options);
void closeFile(FileHandle handle);

// Positioned reads and writes. Both report the byte count through *done and fail on an
// I/O error; a read past the end succeeds with fewer bytes.
bool readAt(FileHandle handle, std::uint64_t offset, void* buffer, std::size_t length,
            std::size_t* done);
bool writeAt(FileHandle handle, std::uint64_t offset, const void* data, std::size_t length,
             std::size_t* done);

// Pieces written one after another from offset in as few calls as the system allows;
// the same contract as writeAt for the bytes of all pieces together.
struct WritePiece {
    const void* data;
    std::size_t length;
};
bool writeGather(FileHandle handle, std::uint64_t offset, const WritePiece* pieces,
                 std::size_t count, std::size_t* done);

// Size in bytes, or -1.
std::int64_t fileSize(FileHandle handle);

// FlushFileBuffers as used while writing: starts write-back of what is dirty without
// waiting for it, so that periodic flushes never stall a writer.
bool startWriteBack(FileHandle handle);
// Reserves disk space for a file about to grow to `bytes` without changing its length: a
// long write then allocates once instead of page by page. Only a hint: false where the
// file system cannot.
bool reserveSpace(FileHandle handle, std::uint64_t bytes);
// Gives back what reserveSpace kept beyond the file's end.
bool releaseReserve(FileHandle handle);
// Makes the file's data durable (waits).
bool syncFile(FileHandle handle);

bool deleteFile(std::u16string_view path);
bool fileExists(std::u16string_view path);
// Renames from over to (MoveFileExW with MOVEFILE_REPLACE_EXISTING).
bool replaceFile(std::u16string_view from, std::u16string_view to);
// Same file system object (both exist and have the same device and inode).
bool sameFile(std::u16string_view a, std::u16string_view b);

// The file a path names, following symbolic links; the path itself when it names no link
// (or nothing yet). Saving through a link replaces the file it points to, not the link.
std::u16string resolveLinks(std::u16string_view path);

// Gives file the access rights of model, or the default rights of a new file (0666 less
// the umask) when model does not exist. A file replaced through a temporary file keeps
// the rights it had.
bool adoptPermissions(std::u16string_view file, std::u16string_view model);

// The temporary attribute (FILE_ATTRIBUTE_TEMPORARY), kept as an extended attribute where
// the file system has them; without them it reads as cleared.
bool hasTemporaryAttribute(std::u16string_view path);
bool setTemporaryAttribute(std::u16string_view path, bool on);

} // namespace norvi::os
