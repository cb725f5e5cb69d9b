// Whole-file reads and atomic whole-file writes of byte strings.
// A write goes to a new file in the target's folder, which is flushed to disk and then
// renamed over the target, so a failed write never damages the file that was there.
#pragma once

#include <string>
#include <string_view>

namespace pw {

// The whole content of the file. Raises Exception (with the name and the reason) when
// the name is empty or the file cannot be opened or read.
std::string ReadWholeFile(const std::string& path);

// Replaces the file with bytes (creating it when missing), keeping its permissions. A
// symbolic link stays: the file it leads to is replaced, in that file's folder. Raises
// Exception when the name is empty or any step fails; the previous file is then left as it
// was and no temporary file remains.
void WriteFileAtomic(const std::string& path, std::string_view bytes);

// Writes all of bytes to fd, again after an interrupted or partial write: 0, or the
// error number of the write that failed (EIO when a write took nothing).
int WriteAll(int fd, std::string_view bytes);
// WriteAll of first and then second, gathered into one write where the system takes both.
int WriteAll(int fd, std::string_view first, std::string_view second);

// True when path names an existing file that is not a folder.
bool FileExists(const std::string& path);

} // namespace pw
