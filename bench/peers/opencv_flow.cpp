// The OpenCV peer of the effect: the same two-knot force field computed into two float maps with
// cv::parallel_for_, then cv::remap (bilinear, mirrored borders), timed in-process. Also the memory floor: one
// parallel copy of a frame into another of the same depth.
//
// Build: g++ -O3 -std=c++20 opencv_flow.cpp $(pkg-config --cflags --libs opencv4) -o opencv_flow
//
// Every result is one line of key=value pairs, so that bench/compare (and a person) can read it:
//   peer=opencv mode=flow depth=8 width=3840 height=2160 threads=15 iterations=20 map_ms=... remap_ms=... total_ms=...
//   peer=opencv mode=floor depth=8 width=3840 height=2160 threads=15 iterations=20 copy_ms=... bytes=...
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string mode = "flow";  // flow | floor | pattern
    std::string input;          // a PNG/EXR to read; empty: a generated pattern
    std::string output;         // flow: write the last result here (optional); pattern: the file to write
    int width = 1920;
    int height = 1080;
    std::string depth = "8";  // 8 | 16 | float
    double amount1 = 40.0;
    double amount2 = -40.0;
    std::optional<cv::Point2d> knot1;  // layer pixels; default 25 % of the layer
    std::optional<cv::Point2d> knot2;  // default 75 % of the layer
    double falloff = 1.0;
    bool tileEdges = true;
    int iterations = 20;
    int threads = 0;  // 0: all cores
};

void printUsage(FILE* to) {
    std::fprintf(to,
                 "usage: opencv_flow [--mode flow|floor|pattern] [--input FILE] [--output FILE]\n"
                 "                   [--width W] [--height H] [--depth 8|16|float]\n"
                 "                   [--amount1 A] [--amount2 A] [--knot1 X,Y] [--knot2 X,Y] [--falloff F]\n"
                 "                   [--tile-edges on|off] [--iterations N] [--threads N]\n");
}

[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "opencv_flow: error: %s\n", message.c_str());
    printUsage(stderr);
    std::exit(2);
}

double parseNumber(const std::string& flag, const std::string& text) {
    try {
        size_t used = 0;
        double value = std::stod(text, &used);
        if (used != text.size() || !std::isfinite(value)) throw std::invalid_argument(text);
        return value;
    } catch (const std::exception&) {
        usageError(flag + ": not a number: '" + text + "'");
    }
}

int parsePositive(const std::string& flag, const std::string& text, int minimum) {
    double value = parseNumber(flag, text);
    if (value != std::floor(value) || value < minimum || value > 1e6)
        usageError(flag + ": expected a whole number of at least " + std::to_string(minimum) + ", got '" + text + "'");
    return static_cast<int>(value);
}

cv::Point2d parsePoint(const std::string& flag, const std::string& text) {
    auto comma = text.find(',');
    if (comma == std::string::npos) usageError(flag + ": expected X,Y, got '" + text + "'");
    return {parseNumber(flag, text.substr(0, comma)), parseNumber(flag, text.substr(comma + 1))};
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            printUsage(stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) usageError(flag + ": missing value");
        std::string value = argv[++i];
        if (flag == "--mode") o.mode = value;
        else if (flag == "--input") o.input = value;
        else if (flag == "--output") o.output = value;
        else if (flag == "--width") o.width = parsePositive(flag, value, 2);
        else if (flag == "--height") o.height = parsePositive(flag, value, 2);
        else if (flag == "--depth") o.depth = value;
        else if (flag == "--amount1") o.amount1 = parseNumber(flag, value);
        else if (flag == "--amount2") o.amount2 = parseNumber(flag, value);
        else if (flag == "--knot1") o.knot1 = parsePoint(flag, value);
        else if (flag == "--knot2") o.knot2 = parsePoint(flag, value);
        else if (flag == "--falloff") o.falloff = parseNumber(flag, value);
        else if (flag == "--tile-edges") {
            if (value != "on" && value != "off") usageError("--tile-edges: expected on or off");
            o.tileEdges = value == "on";
        } else if (flag == "--iterations") o.iterations = parsePositive(flag, value, 1);
        else if (flag == "--threads") o.threads = parsePositive(flag, value, 0);
        else usageError("unknown option " + flag);
    }
    if (o.mode != "flow" && o.mode != "floor" && o.mode != "pattern") usageError("--mode: expected flow, floor or pattern");
    if (o.depth != "8" && o.depth != "16" && o.depth != "float") usageError("--depth: expected 8, 16 or float");
    if (o.mode == "pattern" && o.output.empty()) usageError("--mode pattern needs --output");
    return o;
}

int cvType(const std::string& depth) {
    if (depth == "8") return CV_8UC4;
    if (depth == "16") return CV_16UC4;
    return CV_32FC4;
}

// A test card with detail at every scale (grid lines, rings, gradients), opaque, in 8-bit BGRA; the other depths
// are scaled from it.
cv::Mat makePattern8(int width, int height) {
    cv::Mat image(height, width, CV_8UC4);
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            auto* row = image.ptr<cv::Vec4b>(y);
            for (int x = 0; x < width; ++x) {
                double u = double(x) / width, v = double(y) / height;
                double dx = x - width * 0.5, dy = y - height * 0.5;
                bool gridLine = (x % 64) < 2 || (y % 64) < 2;
                bool checker = ((x / 128) + (y / 128)) % 2 == 0;
                double ring = 0.5 + 0.5 * std::cos(std::sqrt(dx * dx + dy * dy) * 0.15);
                auto channel = [&](double value) { return cv::saturate_cast<uchar>(value * 255.0); };
                if (gridLine) {
                    row[x] = cv::Vec4b(255, 255, 255, 255);
                } else {
                    row[x] = cv::Vec4b(channel(checker ? 0.2 + 0.6 * v : 0.8 - 0.6 * v),  // blue
                                       channel(0.3 + 0.5 * ring * u),                     // green
                                       channel(checker ? u : 1.0 - u),                    // red
                                       255);
                }
            }
        }
    });
    return image;
}

cv::Mat toDepth(const cv::Mat& image8, const std::string& depth) {
    cv::Mat result;
    if (depth == "8") result = image8;
    else if (depth == "16") image8.convertTo(result, CV_16UC4, 257.0);
    else image8.convertTo(result, CV_32FC4, 1.0 / 255.0);
    return result;
}

// Reads any image OpenCV can, as four channels of the wanted depth.
cv::Mat loadInput(const Options& o) {
    if (o.input.empty()) return toDepth(makePattern8(o.width, o.height), o.depth);
    cv::Mat raw = cv::imread(o.input, cv::IMREAD_UNCHANGED);
    if (raw.empty()) throw std::runtime_error("cannot read '" + o.input + "'");
    cv::Mat bgra;
    switch (raw.channels()) {
        case 1: cv::cvtColor(raw, bgra, cv::COLOR_GRAY2BGRA); break;
        case 3: cv::cvtColor(raw, bgra, cv::COLOR_BGR2BGRA); break;
        case 4: bgra = raw; break;
        default: throw std::runtime_error("'" + o.input + "': unsupported channel count");
    }
    double scale = 1.0;
    int wanted = cvType(o.depth);
    int have = bgra.depth();
    if (wanted == CV_8UC4 && have == CV_16U) scale = 1.0 / 257.0;
    if (wanted == CV_16UC4 && have == CV_8U) scale = 257.0;
    if (wanted == CV_32FC4 && have == CV_8U) scale = 1.0 / 255.0;
    if (wanted == CV_32FC4 && have == CV_16U) scale = 1.0 / 65535.0;
    if (wanted != CV_32FC4 && have == CV_32F) scale = (wanted == CV_8UC4) ? 255.0 : 65535.0;
    cv::Mat result;
    bgra.convertTo(result, wanted, scale);
    return result;
}

// The per-frame constants of the force law for a full-resolution frame of square pixels.
struct ForceField {
    double softening, knot1X, knot1Y, strength1, knot2X, knot2Y, strength2;
};

ForceField makeField(const Options& o, int width, int height) {
    double fo = o.falloff + 0.0001;
    double k = (fo + fo) + 1.0;
    double diag = std::sqrt(double(height) * height + double(width) * width);
    cv::Point2d k1 = o.knot1.value_or(cv::Point2d(width * 0.25, height * 0.25));
    cv::Point2d k2 = o.knot2.value_or(cv::Point2d(width * 0.75, height * 0.75));
    return {std::pow(2.0, fo * 10.0), k1.x, k1.y, diag * (o.amount1 * 0.4 * k), k2.x, k2.y, diag * (o.amount2 * 0.4 * k)};
}

// Source position of every output pixel, as the effect computes it (float64), stored as float.
void computeMaps(const ForceField& field, cv::Mat& mapX, cv::Mat& mapY) {
    cv::parallel_for_(cv::Range(0, mapX.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            float* outX = mapX.ptr<float>(y);
            float* outY = mapY.ptr<float>(y);
            const double Y = y;
            const double uy1 = Y - field.knot1Y, uy2 = Y - field.knot2Y;
            const double uy1sq = uy1 * uy1, uy2sq = uy2 * uy2;
            for (int x = 0; x < mapX.cols; ++x) {
                const double X = x;
                const double ux1 = X - field.knot1X, ux2 = X - field.knot2X;
                const double f1 = field.strength1 / ((ux1 * ux1 + field.softening) + uy1sq);
                const double f2 = field.strength2 / ((ux2 * ux2 + field.softening) + uy2sq);
                outX[x] = static_cast<float>(X + (f1 * ux1 + f2 * ux2));
                outY[x] = static_cast<float>(Y + (f1 * uy1 + f2 * uy2));
            }
        }
    });
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

using Clock = std::chrono::steady_clock;
double millisecondsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

void printHeader(const Options& o, const cv::Mat& image) {
    std::printf("peer=opencv mode=%s depth=%s width=%d height=%d threads=%d iterations=%d", o.mode.c_str(),
                o.depth.c_str(), image.cols, image.rows, cv::getNumThreads(), o.iterations);
}

int runFlow(const Options& o) {
    cv::Mat source = loadInput(o);
    ForceField field = makeField(o, source.cols, source.rows);
    cv::Mat mapX(source.size(), CV_32FC1), mapY(source.size(), CV_32FC1), result(source.size(), source.type());
    int border = o.tileEdges ? cv::BORDER_REFLECT_101 : cv::BORDER_CONSTANT;

    std::vector<double> mapTimes, remapTimes, totalTimes;
    for (int i = -2; i < o.iterations; ++i) {  // two warm-up rounds: page faults, thread pool start
        auto t0 = Clock::now();
        computeMaps(field, mapX, mapY);
        auto t1 = Clock::now();
        cv::remap(source, result, mapX, mapY, cv::INTER_LINEAR, border, cv::Scalar::all(0));
        auto t2 = Clock::now();
        if (i < 0) continue;
        mapTimes.push_back(millisecondsBetween(t0, t1));
        remapTimes.push_back(millisecondsBetween(t1, t2));
        totalTimes.push_back(millisecondsBetween(t0, t2));
    }
    printHeader(o, source);
    std::printf(" amount1=%g amount2=%g falloff=%g tile=%s map_ms=%.3f remap_ms=%.3f total_ms=%.3f\n", o.amount1,
                o.amount2, o.falloff, o.tileEdges ? "on" : "off", median(mapTimes), median(remapTimes),
                median(totalTimes));
    if (!o.output.empty()) {
        cv::Mat toWrite = result;
        if (o.depth == "float") result.convertTo(toWrite, CV_16UC4, 65535.0);
        if (!cv::imwrite(o.output, toWrite)) throw std::runtime_error("cannot write '" + o.output + "'");
    }
    return 0;
}

// The memory floor: every byte of the frame read once and written once, rows split over the pool.
int runFloor(const Options& o) {
    cv::Mat source = loadInput(o);
    cv::Mat target(source.size(), source.type());
    const size_t rowBytes = source.cols * source.elemSize();
    std::vector<double> times;
    for (int i = -2; i < o.iterations; ++i) {
        auto t0 = Clock::now();
        cv::parallel_for_(cv::Range(0, source.rows), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y) std::memcpy(target.ptr(y), source.ptr(y), rowBytes);
        });
        auto t1 = Clock::now();
        if (i >= 0) times.push_back(millisecondsBetween(t0, t1));
    }
    printHeader(o, source);
    std::printf(" copy_ms=%.3f bytes=%zu\n", median(times), rowBytes * source.rows);
    return 0;
}

// Writes the generated test card at the wanted depth: PNG (8 or 16 bits), or EXR for float.
int runPattern(const Options& o) {
    cv::Mat image = toDepth(makePattern8(o.width, o.height), o.depth);
    if (!cv::imwrite(o.output, image)) throw std::runtime_error("cannot write '" + o.output + "'");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("OPENCV_IO_ENABLE_OPENEXR", "1", 0);  // Debian's OpenCV reads and writes EXR only when asked to
    Options o = parseOptions(argc, argv);
    cv::setNumThreads(o.threads > 0 ? o.threads : cv::getNumberOfCPUs());
    try {
        if (o.mode == "floor") return runFloor(o);
        if (o.mode == "pattern") return runPattern(o);
        return runFlow(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "opencv_flow: error: %s\n", e.what());
        return 1;
    }
}
