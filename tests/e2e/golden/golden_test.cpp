// Pinned frames of the renderer: every case of cases.txt rendered by the
// built `vantorelle`, each output compared with what expected.txt pins
// (README.md beside this file).
//
//   e2e_golden_test [CASE...]   check the cases (all by default); exit 1 if any differs
//   e2e_golden_test --update    render every case, rewrite expected.txt and references/
//
// --golden DIR, --renderer PATH and --module PATH replace the built-in paths.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/e2e/golden/case_list.h"
#include "tests/e2e/golden/frame.h"
#include "tests/e2e/golden/run_case.h"

namespace fs = std::filesystem;
using namespace golden;

namespace {

constexpr const char* kCasesFile = "cases.txt";
constexpr const char* kPinnedFile = "expected.txt";
// Also the first part of a float pin's value, so writePins can match folder entries against pins
// as plain text.
constexpr const char* kReferences = "references";
// Going over it only prints a warning in writePins; the reference is still written.
constexpr uintmax_t kReferenceLimit = 300 * 1024;  // float references stay small in the repository
constexpr int kJobs = 8;                           // renders at a time: the machine is shared

// The defaults come from macros set by the build, and parse overrides them. Empty names select
// every case.
struct Options {
    fs::path golden = VANT_GOLDEN_DIR;
    Renderer renderer{VANT_RENDERER, VANT_MODULE_FILE};
    bool update = false;
    std::vector<std::string> names;
};

// Goes by the last word of Frame::shape(): "320x240x4 float" is a float pin, "320x240x4 uint8" is
// not. The value is a path in the first case and a hash in the second.
bool isFloatPin(const Pinned& pin) { return pin.shape.ends_with(" float"); }

std::string referenceFor(const std::string& name) { return std::string(kReferences) + "/" + name + ".exr"; }

// Empty when the output matches its pin, else what differs.
std::string mismatch(const Frame& got, const Pinned* pin, const fs::path& golden) {
    if (!pin) return "nothing pinned for this case; run `make update-golden`";
    // An integer output whose pin is a float one also fails here, because the shapes differ in
    // their last word.
    if (got.channel != Channel::Float) {
        const std::string hash = pixelHash(got);
        if (pin->shape == got.shape() && pin->value == hash) return {};
        return "expected " + pin->shape + " " + pin->value + ", got " + got.shape() + " " + hash;
    }
    // The output is float but the pin holds a hash, which must not be opened as a reference file
    // below.
    if (!isFloatPin(*pin)) return "expected " + pin->shape + " " + pin->value + ", got " + got.shape();
    const Frame expected = readFrame(golden / pin->value);
    const FloatDifference d = compareFloat(got, expected, kFloatBound);
    // Differences up to and including the bound pass, so d.max may be above zero for a matching
    // case.
    if (d.shapeMismatch.empty() && d.beyond == 0) return {};
    return describe(d, got, kFloatBound);
}

// Makes a folder for each case, renders them all, then judges the outputs in the order of the
// cases. A failing case does not stop the others; the result is the exit code.
int check(const Options& o, const std::vector<Case>& cases) {
    const std::map<std::string, Pinned> pins = readPinned(o.golden / kPinnedFile);
    // Held by pointer because a TempFolder can be neither copied nor moved. They must live until
    // the outputs have been read, since their destructors delete the files.
    std::vector<std::unique_ptr<TempFolder>> folders;
    std::vector<fs::path> paths;
    for (const Case& c : cases) {
        folders.push_back(std::make_unique<TempFolder>(c.name));
        paths.push_back(folders.back()->path());
    }
    const std::vector<Rendered> rendered = renderAll(o.renderer, cases, paths, kJobs);
    int failed = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        // A render error goes straight to the report, as there is no output to read in that case.
        std::string problem = rendered[i].error;
        if (problem.empty()) {
            // Caught for each case, so an unreadable output or a missing reference fails that case
            // alone and its folder is still kept.
            try {
                const auto pin = pins.find(cases[i].name);
                problem = mismatch(readFrame(rendered[i].output), pin == pins.end() ? nullptr : &pin->second, o.golden);
            } catch (const std::exception& e) {
                problem = e.what();
            }
        }
        if (problem.empty()) {
            std::cout << "ok    " << cases[i].name << "\n";
        } else {
            ++failed;
            folders[i]->keep();
            std::cout << "FAIL  " << cases[i].name << ": " << problem << "\n      output kept in " << paths[i].string()
                      << "\n";
        }
    }
    if (failed && cases.size() > 1)
        std::cout << failed << " of " << cases.size() << " cases differ from their pinned frames\n";
    return failed ? 1 : 0;
}

// The new pin of one case and how it compares with the old one.
struct Renewal {
    // The order matters: update uses the status as an index into its labels and its counts.
    enum Status { Unchanged, Changed, New } status = New;
    Pinned pin;
    std::string detail;     // what changed, or the new pin
    fs::path newReference;  // a float output to become the reference, empty to keep the old file
};

std::string line(const Pinned& pin) { return pin.shape + " " + pin.value; }

// Works out the new pin without writing anything; update gathers the results and writePins stores
// them. The output must stay on disk until then, because newReference only names it.
Renewal renew(const std::string& name, const Frame& got, const fs::path& output, const Pinned* old,
              const fs::path& golden) {
    Renewal r;
    if (got.channel != Channel::Float) {
        r.pin = {got.shape(), pixelHash(got)};
    } else {
        // The path depends on the case name alone, so the pin's text can stay the same while the
        // pixels change. That is why float outputs are compared with the old file below.
        r.pin = {got.shape(), referenceFor(name)};
        r.newReference = output;
    }
    if (!old) {
        r.detail = line(r.pin);
        return r;
    }
    // Assumed changed until a comparison below shows otherwise. A float case whose old pin was an
    // integer one, or whose reference file is gone, keeps this status and its new reference.
    r.status = Renewal::Changed;
    r.detail = line(*old) + " -> " + line(r.pin);
    if (got.channel != Channel::Float) {
        if (old->shape == r.pin.shape && old->value == r.pin.value) {
            r.status = Renewal::Unchanged;
            r.detail = line(r.pin);
        }
    } else if (isFloatPin(*old) && old->value == r.pin.value && fs::exists(golden / old->value)) {
        // Reads the reference as it was before this update, which holds because update calls
        // writePins only after the last renewal.
        const FloatDifference d = compareFloat(got, readFrame(golden / old->value), kFloatBound);
        if (d.shapeMismatch.empty() && d.beyond == 0) {
            char max[32];
            std::snprintf(max, sizeof max, "%.3g", d.max);
            r.status = Renewal::Unchanged;
            r.detail = line(*old) + ", max difference " + max;
            r.newReference.clear();  // within the bound: the file in the repository stays as it is
        } else {
            r.detail = describe(d, got, kFloatBound);
        }
    }
    return r;
}

// Writes expected.txt and the float references; the references folder then
// holds exactly the references of the cases.
void writePins(const fs::path& golden, const std::vector<std::pair<std::string, Pinned>>& pins,
               const std::vector<std::pair<fs::path, fs::path>>& copies) {
    // Integer pins put their hashes in here too; that does no harm, since a hash cannot equal a
    // path beginning with the references folder.
    std::set<std::string> kept;
    for (const auto& [name, pin] : pins) kept.insert(pin.value);
    // Needed even when no case is float, because iterating over a folder that does not exist
    // throws.
    fs::create_directories(golden / kReferences);
    // Copying comes before deleting and before expected.txt is written, so a copy that fails
    // throws while the old list is still in place.
    for (const auto& [from, to] : copies) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    for (const fs::directory_entry& e : fs::directory_iterator(golden / kReferences)) {
        const std::string relative = std::string(kReferences) + "/" + e.path().filename().string();
        // Removes references of cases that were dropped, renamed or turned into integer ones,
        // along with any other file someone put in this folder.
        if (!kept.contains(relative)) fs::remove(e.path());
    }
    writePinned(golden / kPinnedFile, pins);
    for (const auto& [name, pin] : pins) {
        if (!isFloatPin(pin)) continue;
        // Measured after copying, so it covers both new and retained references. The printed size
        // is rounded down: 307201 bytes is over the limit and shows as 300 KB.
        const uintmax_t size = fs::file_size(golden / pin.value);
        if (size > kReferenceLimit)
            std::cout << "warning: " << pin.value << " is " << size / 1024
                      << " KB; keep float cases small with --region or --downsample\n";
    }
}

// Renders everything first and writes only when every case rendered, so a
// failing case leaves the pinned files as they were.
int update(const Options& o, const std::vector<Case>& cases) {
    const std::map<std::string, Pinned> old = readPinned(o.golden / kPinnedFile);
    // One folder holds all outputs and is deleted on return, on failure too, so the copies in
    // writePins have to be made before this function ends.
    TempFolder staging("update");
    std::vector<fs::path> folders;
    for (const Case& c : cases) {
        folders.push_back(staging.path() / c.name);
        fs::create_directory(folders.back());
    }
    const std::vector<Rendered> rendered = renderAll(o.renderer, cases, folders, kJobs);
    bool renderFailed = false;
    // Goes through all results before giving up, so one run lists every case that failed to
    // render.
    for (size_t i = 0; i < cases.size(); ++i) {
        if (rendered[i].error.empty()) continue;
        std::cout << "FAIL       " << cases[i].name << ": " << rendered[i].error << "\n";
        renderFailed = true;
    }
    if (renderFailed) {
        std::cout << "nothing written\n";
        return 1;
    }

    std::vector<std::pair<std::string, Pinned>> pins;
    std::vector<std::pair<fs::path, fs::path>> copies;  // output -> reference
    int counts[3] = {};
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto before = old.find(cases[i].name);
        // An output or old reference that cannot be read throws from here to main, still before
        // anything is written.
        const Renewal r = renew(cases[i].name, readFrame(rendered[i].output), rendered[i].output,
                                before == old.end() ? nullptr : &before->second, o.golden);
        static const char* const labels[] = {"unchanged  ", "changed    ", "new case   "};
        std::cout << labels[r.status] << cases[i].name << ": " << r.detail << "\n";
        ++counts[r.status];
        // Follows the order of the case list, which becomes the order of expected.txt.
        pins.emplace_back(cases[i].name, r.pin);
        if (!r.newReference.empty()) copies.emplace_back(r.newReference, o.golden / r.pin.value);
    }
    int removed = 0;
    // Old pins without a case are only reported here; they disappear because the file is rewritten
    // from pins alone.
    for (const auto& [name, pin] : old) {
        if (std::none_of(pins.begin(), pins.end(), [&](const auto& p) { return p.first == name; })) {
            std::cout << "removed    " << name << ": " << line(pin) << "\n";
            ++removed;
        }
    }

    writePins(o.golden, pins, copies);
    std::cout << (o.golden / kPinnedFile).string() << ": " << cases.size() << " cases, " << counts[Renewal::Changed]
              << " changed, " << counts[Renewal::New] << " new, " << removed << " removed\n";
    return 0;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read the value as a
        // case name. An option at the very end has no value and throws.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        if (a == "--update")
            o.update = true;
        else if (a == "--golden")
            o.golden = value();
        else if (a == "--renderer")
            o.renderer.program = value();
        else if (a == "--module")
            o.renderer.module = value();
        else if (a.starts_with("-"))
            throw std::invalid_argument("unknown option " + a);
        else
            o.names.push_back(a);
    }
    // A partial update would lose data: writePins rewrites the whole list and deletes each
    // reference that is not in it.
    if (o.update && !o.names.empty()) throw std::invalid_argument("--update renders every case; name none");
    return o;
}

}  // namespace

// Exits with 2 when the arguments or the case list are bad, and with 1 when a case fails or the
// work itself throws.
int main(int argc, char** argv) {
    Options o;
    std::vector<Case> cases;
    try {
        o = parse(argc, argv);
        cases = readCases(o.golden / kCasesFile);
        if (!o.names.empty()) {
            std::vector<Case> chosen;
            // Cases run in the order given on the command line, and a name given twice is rendered
            // twice.
            for (const std::string& name : o.names) {
                const auto it = std::find_if(cases.begin(), cases.end(), [&](const Case& c) { return c.name == name; });
                if (it == cases.end()) throw std::invalid_argument("no case named '" + name + "' in " + kCasesFile);
                chosen.push_back(*it);
            }
            cases = chosen;
        }
    } catch (const std::exception& e) {
        std::cerr << "e2e_golden_test: " << e.what() << "\n";
        return 2;
    }
    try {
        return o.update ? update(o, cases) : check(o, cases);
    } catch (const std::exception& e) {
        std::cerr << "e2e_golden_test: " << e.what() << "\n";
        return 1;
    }
}
