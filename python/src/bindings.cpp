// The interpreter's side of the extension `vantorelle._vantorelle`: arrays
// checked and described, exceptions turned into Python's, the GIL released
// while the effect works, and Ctrl-C turned into an interrupt of the host.
// The friendly signatures (keyword controls, docstrings) are in
// vantorelle/__init__.py.
#include <dlfcn.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <future>

#include "renderer/request/control_table.h"
#include "renderer/request/controls.h"
#include "renderer/base/errors.h"
#include "renderer/base/limits.h"
#include "renderer/module/description.h"
#include "renderer/frames/sequence.h"
#include "renderer/images/reader.h"
#include "renderer/job/movie_job.h"
#include "renderer/request/request_options.h"
#include "renderer/request/values.h"
#include "python/src/effect.h"

namespace py = pybind11;
namespace fs = std::filesystem;
using namespace vantorelle;
using vantorelle::python::Effect;
using vantorelle::python::StridedPixels;

namespace {

// The folder this extension was loaded from: the module is looked for there.
fs::path extensionFolder() {
    Dl_info where{};
    // dladdr finds the loaded file that contains a given address, and this function's own address
    // is certain to lie in the extension. If the lookup fails, the caller gets an empty path and
    // no exception.
    if (dladdr(reinterpret_cast<void*>(&extensionFolder), &where) && where.dli_fname)
        return fs::path(where.dli_fname).parent_path();
    return {};
}

unsigned long gMainThread = 0;  // Python's main thread, the one its signal handlers run on

// Runs `work` without the GIL. On the main thread it runs on a thread of its
// own while this one waits, taking the GIL back every few milliseconds to let
// Python's signal handlers run, so that Ctrl-C interrupts the effect and
// raises here; other threads never see a signal and run it themselves.
template <class F> auto whileInterruptible(Effect& effect, F work) {
    if (PyThread_get_thread_ident() != gMainThread) {
        py::gil_scoped_release release;
        return work();
    }
    // On either path the work runs without the GIL, so it must not touch Python objects. Callers
    // take out plain pointers and options first and build Python results afterwards.
    auto done = std::async(std::launch::async, std::move(work));
    for (;;) {
        {
            py::gil_scoped_release release;
            // wait_for returns as soon as the work is done, so 20 ms is the wait between signal
            // checks and not a delay added to short renders.
            if (done.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) break;
        }
        if (PyErr_CheckSignals() != 0) {
            py::error_already_set raised;  // taken before the GIL goes
            effect.interrupt();
            {
                py::gil_scoped_release release;
                // The work holds references to the caller's locals, so it has to end before the
                // exception unwinds them. done.get() is not called on this path, so whatever the
                // interrupted work returned or threw is dropped in favour of the Python exception.
                done.wait();
            }
            // This has to follow the wait: clearing sooner could withdraw the request before the
            // work saw it, and not clearing would leave it standing for the next call on the same
            // Effect.
            effect.clearInterrupt();
            throw raised;
        }
    }
    // Rethrows here, with the GIL held, anything the work threw on its own thread, so the
    // exception translator handles it as if the work had run on this one.
    return done.get();
}

refhost::Depth depthOf(const py::array& a) {
    if (a.dtype().is(py::dtype::of<uint8_t>())) return refhost::Depth::U8;
    if (a.dtype().is(py::dtype::of<uint16_t>())) return refhost::Depth::U16;
    if (a.dtype().is(py::dtype::of<float>())) return refhost::Depth::F32;
    throw py::type_error(
        fmt::format("image: the dtype {} is not one the effect renders: give uint8, uint16, "
                    "float32, or float16 or float64 (rendered in float32)",
                    py::str(a.dtype()).cast<std::string>()));
}

// H x W x C (C = 1, 3 or 4), or H x W for grey.
StridedPixels describe(const py::array& a) {
    StridedPixels p;
    p.depth = depthOf(a);
    if (a.ndim() != 2 && a.ndim() != 3)
        throw py::value_error(fmt::format("image: {} dimensions; give height x width x channels", a.ndim()));
    p.channels = a.ndim() == 3 ? static_cast<int>(a.shape(2)) : 1;
    if (p.channels != 1 && p.channels != 3 && p.channels != 4)
        throw py::value_error(fmt::format("image: {} channels; give 1 (grey), 3 (RGB) or 4 (RGBA)", p.channels));
    // The sides are compared at full width before the casts to int below, so a huge side is
    // refused and cannot wrap into a plausible one. Empty arrays are refused here too.
    if (a.shape(0) < 1 || a.shape(1) < 1 || a.shape(0) > kMaxImageSide || a.shape(1) > kMaxImageSide)
        throw py::value_error(
            fmt::format("image: {} x {} pixels; each side must be 1 to {}", a.shape(1), a.shape(0), kMaxImageSide));
    p.height = static_cast<int>(a.shape(0));
    p.width = static_cast<int>(a.shape(1));
    p.rowStride = a.strides(0);
    p.columnStride = a.strides(1);
    // A 2-D array has one channel, so the channel index stays 0 and this stride never moves the
    // address.
    p.channelStride = a.ndim() == 3 ? a.strides(2) : 0;
    p.data = const_cast<void*>(a.data());  // only read
    return p;
}

py::array renderArray(Effect& effect, const py::array& image, const python::Keywords& keywords, int frame) {
    const StridedPixels in = describe(image);
    const RenderOptions o = python::requestFromKeywords(keywords);
    const Effect::Size size = effect.resultSize(in, o);
    std::vector<py::ssize_t> shape{size.height, size.width};
    if (image.ndim() == 3) shape.push_back(in.channels);
    py::array result(image.dtype(), shape);
    std::memset(result.mutable_data(), 0, static_cast<size_t>(result.nbytes()));
    StridedPixels out = describe(result);
    out.data = result.mutable_data();
    whileInterruptible(effect, [&] {
        effect.renderArray(in, o, frame, out);
        return 0;
    });
    return result;
}

// (frames written as (frame, path, seconds), the warnings)
py::tuple writtenList(const python::FilesWritten& written) {
    py::list list;
    for (const auto& w : written.frames) list.append(py::make_tuple(w.frame, w.path, w.seconds));
    return py::make_tuple(list, written.notes);
}

// A farm's command line, as the user wrote it.
py::tuple renderCommand(Effect& effect, const std::vector<std::string>& argv,
                        const std::optional<std::vector<int>>& frames) {
    const RenderOptions o = python::parseRenderCommand(argv);
    return writtenList(whileInterruptible(effect, [&] { return effect.renderFiles(o, frames); }));
}

// Files from keywords: INPUT (empty for the test card) and OUTPUT set directly.
py::tuple renderFiles(Effect& effect, const std::string& input, const std::string& output,
                      const python::Keywords& keywords, const std::optional<std::vector<int>>& frames) {
    RenderOptions o = python::requestFromKeywords(keywords);
    o.input = input;
    o.output = output;
    o.commandLine = python::equivalentCommandLine(keywords, input, output);
    return writtenList(whileInterruptible(effect, [&] { return effect.renderFiles(o, frames); }));
}

const char* kindName(ParamKind kind) {
    switch (kind) {
        case kParamPoint: return "point";
        case kParamCheckbox: return "checkbox";
        case kParamPopup: return "popup";
        default: return "slider";  // integer, fixed-point or floating-point
    }
}

// Each control as the module declares it, under the renderer's names.
py::list declaredControls(const Effect& effect) {
    py::list list;
    for (const auto& c : kControls) {
        const refhost::ParamInfo& p = declaredParam(effect.info(), c, "controls()");
        py::dict d;
        d["name"] = std::string(c.option);
        d["label"] = shownName(p);
        d["kind"] = kindName(p.kind);
        d["help"] = std::string(c.help);
        d["syntax"] = std::string(c.syntax);
        if (p.kind == kParamPoint) {
            d["default"] = py::make_tuple(p.defaultXPercent, p.defaultYPercent);
        } else if (p.kind == kParamCheckbox) {
            d["default"] = p.defaultValue != 0;
        } else if (p.kind == kParamPopup) {
            // Popup defaults count from 1 and the choices vector from 0: a default of 2 among Low,
            // Medium and High gives index 1, Medium. A default outside the list, such as 0, is
            // reported as None.
            const int i = static_cast<int>(p.defaultValue) - 1;
            d["default"] = i >= 0 && i < static_cast<int>(p.choices.size()) ? py::cast(p.choices[i]) : py::none();
        } else {
            d["default"] = p.defaultValue;
        }
        // Testing the name and not the kind lets every kind that falls to kindName's default case
        // get its ranges, so the two cannot disagree about what a slider is.
        if (std::string_view(kindName(p.kind)) == "slider") {
            d["valid_range"] = py::make_tuple(p.validMin, p.validMax);
            d["slider_range"] = py::make_tuple(p.sliderMin, p.sliderMax);
            d["precision"] = p.precision;
        }
        d["choices"] = p.choices;
        list.append(d);
    }
    return list;
}

py::dict moduleInfo(const Effect& effect) {
    const refhost::ModuleInfo& m = effect.info();
    py::dict d;
    d["name"] = m.name;
    d["match_name"] = m.matchName;
    d["category"] = m.category;
    d["version"] = describeVersion(m.version);
    d["about"] = aboutAsLines(m.aboutText);
    d["module"] = effect.modulePath().string();
    d["text"] = describeModule(m, effect.modulePath());
    return d;
}

void raiseAs(PyObject* type, const std::exception& e) { PyErr_SetString(type, e.what()); }

// The renderer's exceptions as Python's.
void translateExceptions() {
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const python::EffectFailure& e) {
            py::object type = py::module_::import("vantorelle._errors").attr("RenderError");
            PyErr_SetObject(type.ptr(), py::make_tuple(e.what(), e.code()).ptr());
        } catch (const Interrupted&) {
            PyErr_SetNone(PyExc_KeyboardInterrupt);
        } catch (const UsageError& e) {
            raiseAs(PyExc_ValueError, e);
        } catch (const Failure& e) {
            raiseAs(PyExc_OSError, e);
        } catch (const refhost::HostFailure& e) {
            py::object type = py::module_::import("vantorelle._errors").attr("RenderError");
            PyErr_SetObject(type.ptr(), py::make_tuple(e.what(), static_cast<int>(e.code())).ptr());
        }
    });
}

// The tables and the helpers of the package and its farm.
void defineFunctions(py::module_& m) {
    // The rows of the option table Python takes: name, syntax, help.
    m.def("request_options", [] {
        py::list list;
        for (const auto& o : requestOptions())
            if (o.frontEnds & kPythonKeyword) list.append(py::make_tuple(o.name, o.syntax ? o.syntax : "", o.help));
        return list;
    });
    m.def("control_options", [] {
        py::list list;
        for (const auto& c : kControls) list.append(py::make_tuple(c.option, c.shown, c.syntax, c.help));
        return list;
    });

    // The parts of a render command line the farm splits and names files by.
    m.def("parse_command", [](const std::vector<std::string>& argv) {
        const RenderOptions o = python::parseRenderCommand(argv);
        py::dict d;
        d["input"] = o.input;
        d["output"] = o.output;
        if (o.frames) {
            std::vector<int> frames;
            for (int i = 0; i < o.frames->count(); ++i) frames.push_back(o.frames->frameAt(i));
            d["frames"] = frames;
        } else {
            d["frames"] = py::none();
        }
        d["literal_names"] = o.literalNames;
        d["st_map"] = o.stMap;
        d["uv_offset"] = o.uvOffset;
        d["color_config"] = o.colorConfig;
        d["module"] = o.modulePath;
        d["movie_output"] = isMovieOutput(o.output);
        return d;
    });
    m.def("parse_frames", [](const std::string& text) {
        const FrameRange r = parseFrameRange(text, "frames");
        std::vector<int> frames;
        for (int i = 0; i < r.count(); ++i) frames.push_back(r.frameAt(i));
        return frames;
    });
    // A file that opens and reads to its last pixel, `width` x `height`
    // pixels when width > 0: a frame --resume may take as done.
    m.def(
        "whole_image",
        [](const std::string& path, int width, int height) {
            py::gil_scoped_release release;
            try {
                ImageFileInfo info;
                readImage(path, kDefaultMaxImagePixels, &info);
                return width <= 0 || (info.width == width && info.height == height);
            } catch (const std::exception&) {
                return false;
            }
        },
        py::arg("path"), py::arg("width") = 0, py::arg("height") = 0);
    m.def("frame_file", [](const std::string& pattern, int frame, bool literalNames) {
        return outputPattern(pattern, true, literalNames).fileFor(frame);
    });
}

void defineEffect(py::module_& m) {
    py::class_<Effect>(m, "Effect")
        .def(py::init([](const std::string& module) { return std::make_unique<Effect>(module, extensionFolder()); }),
             py::arg("module") = "")
        .def_property_readonly("module_path", [](const Effect& e) { return e.modulePath().string(); })
        .def("render", &renderArray, py::arg("image"), py::arg("keywords"), py::arg("frame"))
        .def("render_file", &renderFiles, py::arg("input"), py::arg("output"), py::arg("keywords"),
             py::arg("frames") = py::none())
        .def("render_command", &renderCommand, py::arg("argv"), py::arg("frames") = py::none())
        .def(
            "check_command",
            [](const Effect& e, const std::vector<std::string>& argv) {
                resolveSettings(python::parseRenderCommand(argv).settings, e.info());
            },
            py::arg("argv"))
        .def(
            "plan_command",
            [](Effect& e, const std::vector<std::string>& argv) {
                const python::FilesPlanned p = e.planFiles(python::parseRenderCommand(argv));
                py::dict d;
                d["frames"] = p.frames;
                d["notes"] = p.notes;
                d["output"] = p.output;
                d["st_map"] = p.stMap;
                d["uv_offset"] = p.uvOffset;
                d["width"] = p.width;
                d["height"] = p.height;
                return d;
            },
            py::arg("argv"))
        // Every render in flight on this effect, and every later one, stops
        // with KeyboardInterrupt: a farm chunk cancelled from another thread.
        .def("interrupt", &Effect::interrupt)
        .def("controls", &declaredControls)
        .def("info", &moduleInfo);
}

}  // namespace

PYBIND11_MODULE(_vantorelle, m) {
    m.doc() = "The effect's engine; use the functions of the vantorelle package.";
    gMainThread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    translateExceptions();
    m.attr("MIN_FRAME") = kMinFrameNumber;
    m.attr("MAX_FRAME") = kMaxFrameNumber;
    defineFunctions(m);
    defineEffect(m);
}
