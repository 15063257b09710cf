// SPDX-License-Identifier: GPL-3.0-or-later
// Puts a fuzzer's input into a file, since the readers read files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Writes the bytes to a per-process scratch file with the given extension and returns its path.
std::string FuzzInputFile(const uint8_t* data, std::size_t size, const std::string& extension);

// Opens the file as an image list of one, the way a user's selection does, and reads its frame
// gray and in colour; the readers' clear errors are swallowed, anything else escapes.
void ReadAsImageList(const std::string& path);
