#include "renderer/images/writer.h"

#include <OpenImageIO/imageio.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "renderer/base/errors.h"
#include "renderer/base/text.h"
#include "renderer/files/atomic_file.h"
#include "renderer/files/checked_output.h"
#include "renderer/files/output_folder.h"
#include "renderer/files/write_room.h"
#include "renderer/images/file_threads.h"
#include "renderer/images/pixels.h"
#include "renderer/images/png/file.h"
#include "renderer/images/strips.h"

namespace vantorelle {
namespace fs = std::filesystem;
using refhost::Image;

namespace {

// What the user chose of compression and tiles, in the writer's settings
// (checked against the format's row when the render was planned).
void applyEncoding(const ImageFormat& format, const FileEncoding& encoding, OIIO::ImageSpec& spec) {
    if (!encoding.compression.empty()) {
        const std::string name = compressionName(encoding.compression);
        if (format.compressionIsLevel) {
            spec.attribute(format.compressionAttribute, std::stoi(name));
        } else {
            const size_t colon = encoding.compression.find(':');
            spec.attribute(format.compressionAttribute,
                           colon == std::string::npos ? name
                                                      : name + std::string(trim(encoding.compression.substr(colon))));
        }
    }
    if (encoding.tile) {
        spec.tile_width = encoding.tile->width;
        spec.tile_height = encoding.tile->height;
        spec.tile_depth = 1;
    }
}

OIIO::ImageSpec fileSpec(const ImageFormat& format, const FileLayout& layout, const Image& image,
                         const WriteRequest& request) {
    OIIO::ImageSpec spec(image.width(), image.height(), layout.channels, fileType(layout.pixel));
    spec.alpha_channel = layout.channels == 4 ? 3 : -1;
    if (request.channels) {
        spec.channelnames = request.channels->names;
        if (layout.passes > 0)
            spec.channelnames.insert(spec.channelnames.end(), request.channels->extraNames.begin(),
                                     request.channels->extraNames.end());
        spec.alpha_channel = layout.alpha ? layout.coreChannels() - 1 : -1;
    }
    if (format.alpha == AlphaStorage::Straight) spec.attribute("oiio:UnassociatedAlpha", 1);
    if (format.holdsWindows && request.placement) {
        spec.x = request.placement->left;
        spec.y = request.placement->top;
        spec.full_x = request.frameX;
        spec.full_y = request.frameY;
        spec.full_width = request.frameWidth;
        spec.full_height = request.frameHeight;
    }
    for (const OIIO::ParamValue& a : request.attributes) spec.extra_attribs.add_or_replace(a);
    for (const WriteAttribute& a : format.writeAttributes) spec.attribute(a.name, a.value);
    applyEncoding(format, request.encoding, spec);
    return spec;
}

bool isCancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

struct StripsWritten {
    bool wrote = true;
    std::string error;
};

// Rows handed to a library's writer at a time: its threads compress the
// chunks (EXR) or strips (TIFF) of one call together, so a call must hold
// enough of them to keep every core busy.
constexpr int kWriteRows = 1024;

// Converts and writes the image a strip at a time, stopping at the first
// failure, or between strips once `cancel` is set.
StripsWritten writeStrips(OIIO::ImageOutput& out, const OIIO::ImageSpec& spec, const Image& image,
                          const FileLayout& layout, const std::vector<const Image*>& passes,
                          const std::atomic<bool>* cancel) {
    StripConverter strips(image, layout, threadsForFileWork(), passes);
    StripsWritten result;
    // A tiled file (--tile) takes whole rows of tiles.
    const bool tiled = spec.tile_width > 0 && spec.tile_height > 0;
    const int rows = tiled ? (kWriteRows + spec.tile_height - 1) / spec.tile_height * spec.tile_height : kWriteRows;
    for (int y = 0; y < image.height() && result.wrote && result.error.empty() && !isCancelled(cancel); y += rows) {
        const int end = std::min(y + rows, image.height());
        // Rows are numbered from the data window's top (a region's place).
        const void* data = strips.convert(y, end);
        result.wrote = tiled ? out.write_tiles(spec.x, spec.x + spec.width, spec.y + y, spec.y + end, 0, 1,
                                               bufferType(layout.pixel), data)
                             : out.write_scanlines(spec.y + y, spec.y + end, 0, bufferType(layout.pixel), data);
        result.error = out.geterror();
    }
    return result;
}

// Closes the writer. Returns why the file is not sound, or an empty string.
std::string closeWriter(OIIO::ImageOutput& out, const ImageFormat& format, const StripsWritten& strips) {
    const bool closed = out.close();
    std::string closeError = out.geterror();
    // A message the format's writer gives on every close (the read-back
    // still checks the file).
    if (format.harmlessCloseMessage && closeError.find(format.harmlessCloseMessage) != std::string::npos)
        closeError.clear();
    // Some writers (PNG) report a failed write, a full disk for instance,
    // only through their error text, with the write and close both true.
    const std::string error = strips.error.empty() ? closeError : strips.error;
    if (strips.wrote && closed && error.empty()) return {};
    return error.empty() ? "the writer failed" : error;
}

// Reads the written file whole, a strip at a time: what a writer failed to
// report shows here. Returns the problem, or an empty string.
std::string readBackProblem(const fs::path& path, const OIIO::ImageSpec& written) {
    auto in = OIIO::ImageInput::open(path.string());
    if (!in) return "the written file cannot be read back (" + oiioMessage(OIIO::geterror()) + ")";
    const auto& spec = in->spec();
    if (spec.width != written.width || spec.height != written.height || spec.nchannels != written.nchannels)
        return "the written file reads back with another size";
    // In the file's own pixel type: converting would take the library a
    // buffer per thread.
    const int rows = stripRows(spec, spec.scanline_bytes(true));  // whole rows of tiles for a tiled file
    std::vector<unsigned char> scratch(spec.scanline_bytes(true) * static_cast<size_t>(rows));
    for (int y = 0; y < spec.height; y += rows) {
        const int end = std::min(y + rows, spec.height);
        const bool ok = readRows(*in, y, end, 0, spec.nchannels, OIIO::TypeUnknown, scratch.data());
        const std::string error = in->geterror();
        if (!ok || !error.empty()) return "the written file is damaged (" + oiioMessage(error) + ")";
    }
    return {};
}

// One file being written: its target, the temporary written first, and
// what goes into it.
struct FileWrite {
    const fs::path& target;
    AtomicFile& file;
    const Image& image;
    const FileLayout& layout;
    const OIIO::ImageSpec& spec;
    const std::atomic<bool>* cancel;
};

// Removes the temporary and throws Failure naming the target: the room that
// ran out where errno tells of one (the writer's words may hide it), else
// the writer's reason.
[[noreturn]] void fail(const FileWrite& w, const std::string& why) {
    const std::string room = roomProblem(w.file.temporary(), errno);
    w.file.discard();
    throw Failure(fmt::format("cannot write '{}': {}", w.target.string(), room.empty() ? oiioMessage(why) : room));
}

[[noreturn]] void interrupted(const FileWrite& w) {
    w.file.discard();
    throw Interrupted();
}

// Our PNG encoder checks every write and the file's size itself.
void writeWithOwnEncoder(const FileWrite& w) {
    const PngFileResult png =
        writePngFile(w.file.temporary(), w.image, w.layout, w.spec, threadsForFileWork(), w.cancel);
    if (png.cancelled || isCancelled(w.cancel)) interrupted(w);
    errno = png.error;
    if (!png.problem.empty()) fail(w, png.problem);
}

// Where the writer takes a proxy, every byte it writes goes through one that
// checks it (renderer/files/checked_output.h), and the file is not read
// back; otherwise it is.
void writeThroughLibrary(const FileWrite& w, std::unique_ptr<OIIO::ImageOutput> out, const ImageFormat& format,
                         const std::vector<const Image*>& passes) {
    std::unique_ptr<CheckedOutput> checked;
    OIIO::ImageSpec openSpec = w.spec;
    if (out->supports("ioproxy")) {
        checked = std::make_unique<CheckedOutput>(w.file.temporary());
        void* proxy = checked.get();
        openSpec.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
    }
    if (!out->open(w.file.temporary().string(), openSpec)) {
        if (checked && !checked->finish().empty()) errno = checked->error();
        fail(w, out->geterror());
    }
    const StripsWritten strips = writeStrips(*out, w.spec, w.image, w.layout, passes, w.cancel);
    if (isCancelled(w.cancel)) {  // Ctrl-C while writing: stop between strips, keep the previous file
        out->close();
        out.reset();
        interrupted(w);
    }
    const std::string problem = closeWriter(*out, format, strips);
    out.reset();
    const std::string written = checked ? checked->finish() : std::string();
    if (!written.empty()) {
        errno = checked->error();
        fail(w, problem.empty() ? written : problem);
    }
    if (!problem.empty()) fail(w, problem);
    if (!checked)
        if (const std::string readBack = readBackProblem(w.file.temporary(), w.spec); !readBack.empty())
            fail(w, readBack);
}

}  // namespace

void writeImageAtomic(const fs::path& target, const Image& image, const WriteRequest& request,
                      const std::atomic<bool>* cancel) {
    const ImageFormat& format = outputImageFormat(target);
    checkOutputFolder(target);
    FileLayout layout =
        request.channels ? fileLayout(format, request.pixel, *request.channels) : fileLayout(format, request.pixel);
    layout.keepUncoveredColour = request.premultipliedSource;
    if (layout.passes > 0 && request.passes.size() * kChannelsPerPassGroup < static_cast<size_t>(layout.passes))
        throw Failure(fmt::format("cannot write '{}': the passes were not rendered", target.string()));
    const OIIO::ImageSpec spec = fileSpec(format, layout, image, request);
    auto out = OIIO::ImageOutput::create(target.string());
    if (!out)
        throw Failure(fmt::format("cannot write '{}': no writer for this format ({})", target.string(),
                                  oiioMessage(OIIO::geterror())));

    AtomicFile file(target);
    const FileWrite w{target, file, image, layout, spec, cancel};
    if (const std::string why = file.create(); !why.empty()) fail(w, why);
    if (format.ownEncoder)
        writeWithOwnEncoder(w);
    else
        writeThroughLibrary(w, std::move(out), format, request.passes);
    if (const std::string why = file.sync(); !why.empty()) fail(w, why);
    if (isCancelled(cancel)) interrupted(w);
    if (const std::string why = file.commit(); !why.empty())
        throw Failure(fmt::format("cannot write '{}': {}", target.string(), why));
}

}  // namespace vantorelle
