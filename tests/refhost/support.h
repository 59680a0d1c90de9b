// Small helpers shared by the host's unit tests and the end-to-end tests:
// where the test program lives, and deterministic test images built with
// integer arithmetic only, so that every platform makes the same pixels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "refhost/refhost.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace testsupport {

inline std::filesystem::path programDir() {
#ifdef _WIN32
    wchar_t buffer[4096] = {};
    GetModuleFileNameW(nullptr, buffer, 4096);
    return std::filesystem::path(buffer).parent_path();
#else
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

// A file beside the test program (modules and programs share bin/).
inline std::filesystem::path besideProgram(const std::string& name) { return programDir() / name; }

// A repeatable pseudo-random sequence.
struct Lcg {
    uint32_t state;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

// Fills an image with smooth gradients, a grid, fine checks and soft alpha
// (a few pixels fully transparent with colour left in them). Channel values
// come from integers; float values include some above full scale.
inline refhost::Image patternImage(refhost::Depth depth, int width, int height, int rowPadBytes = 0) {
    refhost::Image img(depth, width, height, rowPadBytes);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int r = (x * 255) / std::max(1, width - 1);
            const int g = (y * 255) / std::max(1, height - 1);
            const bool grid = (x % 16 == 0) || (y % 16 == 0);
            const bool check = ((x / 2) + (y / 2)) % 2 == 0;
            const int b = grid ? 255 : (check ? 180 : 40);
            int a = 255 - ((x + y) % 64);               // soft alpha
            if ((x * 7 + y * 3) % 97 == 0) a = 0;       // transparent, colour kept
            switch (depth) {
                case refhost::Depth::U8:
                    img.row<Pixel8>(y)[x] = Pixel8{static_cast<uint8_t>(a), static_cast<uint8_t>(r),
                                                   static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
                    break;
                case refhost::Depth::U16:
                    img.row<Pixel16>(y)[x] = Pixel16{static_cast<uint16_t>(a * 128), static_cast<uint16_t>(r * 128 + (x % 128)),
                                                     static_cast<uint16_t>(g * 128 + (y % 128)), static_cast<uint16_t>(b * 128)};
                    break;
                case refhost::Depth::F32:
                    img.row<PixelFloat>(y)[x] = PixelFloat{static_cast<float>(a) / 255.0f, static_cast<float>(r) / 200.0f,
                                                           static_cast<float>(g) / 255.0f, static_cast<float>(b) / 128.0f};
                    break;
            }
        }
    return img;
}

}  // namespace testsupport
