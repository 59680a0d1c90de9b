// Small helpers for the renderer's tests: a scratch folder per test and
// images with every kind of pixel that matters (alpha 0 with colour, soft
// alpha, full scale).
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "refhost/refhost.h"

namespace clitest {

class ScratchDir {
public:
    ScratchDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                sanitize(std::string("vantorelle-test-") + info->test_suite_name() + "-" + info->name() + "-" +
                         std::to_string(::getpid()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

    // Every file name in the folder.
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto& e : std::filesystem::directory_iterator(path_)) n.push_back(e.path().filename().string());
        std::sort(n.begin(), n.end());
        return n;
    }

private:
    static std::string sanitize(std::string s) {
        for (char& c : s)
            if (c == '/') c = '_';
        return s;
    }
    std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// A small image whose every pixel differs, with alpha running from 0 to full
// scale across the rows; alpha-0 pixels still carry colour.
inline refhost::Image patternImage(refhost::Depth depth, int width = 23, int height = 17) {
    refhost::Image img(depth, width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double a = height == 1 ? 1.0 : static_cast<double>(y) / (height - 1);
            const double r = (x * 37 % width) / static_cast<double>(width - 1);
            const double g = (x * 11 + y * 5) % 29 / 28.0;
            const double b = ((x + y) % 2 == 0) ? 0.95 : 0.05;
            switch (depth) {
                case refhost::Depth::U8: {
                    auto q = [](double v) { return static_cast<uint8_t>(std::lround(v * 255)); };
                    img.row<Pixel8>(y)[x] = {q(a), q(r), q(g), q(b)};
                    break;
                }
                case refhost::Depth::U16: {
                    auto q = [](double v) { return static_cast<uint16_t>(std::lround(v * 32768)); };
                    img.row<Pixel16>(y)[x] = {q(a), q(r), q(g), q(b)};
                    break;
                }
                case refhost::Depth::F32:
                    // Values beyond full scale too: float worlds keep them.
                    img.row<PixelFloat>(y)[x] = {static_cast<float>(a), static_cast<float>(r * 3.5),
                                                 static_cast<float>(g), static_cast<float>(b)};
                    break;
            }
        }
    }
    return img;
}

}  // namespace clitest
