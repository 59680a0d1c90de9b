// What `vantorelle info FILE` says of an image file or a numbered sequence
// of them: size, data and display windows, channels and their types, data
// type, compression, the file's attributes, and for a sequence the frames on
// disk (described by the first).
#pragma once

#include <cstdint>
#include <string>

namespace vantorelle {

// True when `path` is to be described as an image: a numbered name that is
// not itself a file, or a name whose extension the image library reads.
bool isImageFileName(const std::string& path);

// The description, a line per item. Throws Failure naming the file when it
// cannot be read (or, for a sequence, when no frame is on disk).
std::string describeImageFile(const std::string& path, int64_t maxPixels);

}  // namespace vantorelle
