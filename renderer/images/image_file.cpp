/*
 * Compares image windows field by field and builds the default ones for a given size.
 */
#include "renderer/images/image_file.h"

namespace vantorelle {

bool ImageWindows::operator==(const ImageWindows& o) const {
    return x == o.x && y == o.y && display.left == o.display.left && display.top == o.display.top &&
           display.right == o.display.right && display.bottom == o.display.bottom;
}

// A 100 x 50 image at (10, 0) is not plain.
bool ImageWindows::plain(int width, int height) const { return *this == plainWindows(width, height); }

ImageWindows plainWindows(int width, int height) { return {0, 0, Rect{0, 0, width, height}}; }

}  // namespace vantorelle
