// A file's rows through the image library, a strip at a time, for the reader
// and the writer's read-back; and the library's messages as the renderer
// reports them.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <string>

namespace vantorelle {

// The first of the library's messages: some writers repeat one per block.
// "no reason given" when it is empty.
std::string oiioMessage(const std::string& text);

// Rows per strip of the file, of `rowBytes` each as read: whole rows of
// tiles for a tiled file, and no more than it has. A file is never held
// whole beside the image made from it.
int stripRows(const OIIO::ImageSpec& spec, size_t rowBytes);

// Rows [y0, y1) of the image (from its top), channels first .. first+count-1
// (the rest of a many-channel file, render passes in an EXR, is never read
// into memory), as `type`. The library reads a tiled file by tiles only.
bool readRows(OIIO::ImageInput& in, int y0, int y1, int first, int count, OIIO::TypeDesc type, void* data);

}  // namespace vantorelle
