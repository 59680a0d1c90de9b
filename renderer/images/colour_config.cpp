/*
 * Tests a colour configuration in order of cost and dependence: the kind of file, its size,
 * whether the library parses it, then whether its definitions form a loop. The loop test treats
 * the config as a graph whose nodes are colour spaces and named transforms. References lists the
 * names one node leads to, and referenceLoop walks them depth first until it meets a name still on
 * its current path. Nothing here builds a conversion, because that is the step a loop would keep
 * from ending.
 */
#include "renderer/images/colour_config.h"

#include <OpenColorIO/OpenColorIO.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <filesystem>
#include <map>
#include <vector>

#include "renderer/base/text.h"
#include "renderer/files/file_kind.h"

namespace OCIO = OCIO_NAMESPACE;

namespace vantorelle {
namespace {

// The spaces (and named transforms) a definition names: the colour library
// follows every one when it builds a conversion through the space, in
// whichever direction and even where the conversion would bypass data or
// go from a space to itself, so each counts.
class References {
public:
    explicit References(const OCIO::Config& config) : config_(config) {}

    // The names come back in the config's own spelling and may repeat; a name the config does not
    // define gives an empty list.
    std::vector<std::string> of(const std::string& name) const {
        std::vector<std::string> named;
        // A space may define one direction or both, and a null transform is skipped.
        if (OCIO::ConstColorSpaceRcPtr cs = config_.getColorSpace(name.c_str())) {
            for (auto dir : {OCIO::COLORSPACE_DIR_TO_REFERENCE, OCIO::COLORSPACE_DIR_FROM_REFERENCE})
                if (OCIO::ConstTransformRcPtr t = cs->getTransform(dir)) walk(*t, named);
        } else if (OCIO::ConstNamedTransformRcPtr nt = config_.getNamedTransform(name.c_str())) {
            for (auto dir : {OCIO::TRANSFORM_DIR_FORWARD, OCIO::TRANSFORM_DIR_INVERSE})
                if (OCIO::ConstTransformRcPtr t = nt->getTransform(dir)) walk(*t, named);
        }
        return named;
    }

private:
    // The config's spelling of a space or named transform (roles and
    // aliases resolved), or empty for a name it does not define.
    std::string canonical(const char* name) const {
        // An unset name counts as no reference. Using one spelling for a space lets referenceLoop
        // compare names by plain equality, even when a definition uses an alias or a role.
        if (!name || !*name) return {};
        if (OCIO::ConstColorSpaceRcPtr cs = config_.getColorSpace(name)) return cs->getName();
        if (OCIO::ConstNamedTransformRcPtr nt = config_.getNamedTransform(name)) return nt->getName();
        return {};
    }

    // Names that resolve to nothing are dropped, so they never become nodes.
    void add(const char* name, std::vector<std::string>& named) const {
        if (std::string n = canonical(name); !n.empty()) named.push_back(std::move(n));
    }

    // Collects names from one transform, going down into groups and looks. Transform kinds without
    // a branch here add nothing.
    void walk(const OCIO::Transform& t, std::vector<std::string>& named) const {
        if (const auto* group = dynamic_cast<const OCIO::GroupTransform*>(&t)) {
            for (int i = 0; i < group->getNumTransforms(); ++i)
                if (OCIO::ConstTransformRcPtr child = group->getTransform(i)) walk(*child, named);
        } else if (const auto* cst = dynamic_cast<const OCIO::ColorSpaceTransform*>(&t)) {
            add(cst->getSrc(), named);
            add(cst->getDst(), named);
        } else if (const auto* look = dynamic_cast<const OCIO::LookTransform*>(&t)) {
            add(look->getSrc(), named);
            add(look->getDst(), named);
            // A look list such as "+grade, -print" has its signs stripped, since a look is found
            // by its bare name. Looks are not nodes of the graph: what they refer to is credited
            // to the space being walked.
            for (std::string_view part : splitOn(look->getLooks() ? look->getLooks() : "", ',')) {
                std::string name(trim(part));
                if (!name.empty() && (name.front() == '+' || name.front() == '-')) name.erase(0, 1);
                OCIO::ConstLookRcPtr l = config_.getLook(name.c_str());
                if (!l) continue;
                add(l->getProcessSpace(), named);
                // Both directions are followed whatever the sign was.
                if (OCIO::ConstTransformRcPtr lt = l->getTransform()) walk(*lt, named);
                if (OCIO::ConstTransformRcPtr lt = l->getInverseTransform()) walk(*lt, named);
            }
        } else if (const auto* dvt = dynamic_cast<const OCIO::DisplayViewTransform*>(&t)) {
            add(dvt->getSrc(), named);
            // A display and view lead to a colour space as well, besides the source.
            add(config_.getDisplayViewColorSpaceName(dvt->getDisplay(), dvt->getView()), named);
        }
    }

    // Held by reference, so the config must outlive this object.
    const OCIO::Config& config_;
};

// A loop of references, as the names along it back to the first; empty
// when there is none. Depth first, with a stack of its own: a config's
// chains can be long.
std::vector<std::string> referenceLoop(const OCIO::Config& config) {
    const References references(config);
    // Open means on the current path, Done means fully explored without a loop. Meeting an Open
    // name closes a loop; meeting a Done one does not.
    enum class State { Open, Done };
    std::map<std::string, State> seen;
    struct Frame {
        std::string name;
        std::vector<std::string> next;
        // The next entry of `next` to follow, so a frame resumes where it left off once its child
        // is popped.
        size_t i = 0;
    };
    auto visit = [&](const std::string& start) -> std::vector<std::string> {
        std::vector<Frame> stack;
        seen[start] = State::Open;
        stack.push_back({start, references.of(start)});
        while (!stack.empty()) {
            Frame& top = stack.back();
            // Every reference has been followed, so later paths that reach this name can skip it.
            if (top.i == top.next.size()) {
                seen[top.name] = State::Done;
                stack.pop_back();
                continue;
            }
            // The index moves on before a child is pushed. The push may reallocate the stack, so
            // `top` must not be used after it.
            const std::string n = top.next[top.i++];
            const auto it = seen.find(n);
            if (it == seen.end()) {
                seen[n] = State::Open;
                std::vector<std::string> next = references.of(n);
                stack.push_back({n, std::move(next)});
            } else if (it->second == State::Open) {
                // An Open name is on the stack, so the search for it ends. With a, b, c on the
                // stack and c leading to b, the loop is b, c, b; a is left out. A space that names
                // itself gives a, a.
                std::vector<std::string> loop;
                size_t from = 0;
                while (stack[from].name != n) ++from;
                for (size_t k = from; k < stack.size(); ++k) loop.push_back(stack[k].name);
                loop.push_back(n);
                return loop;
            }
        }
        return {};
    };
    // Inactive spaces and named transforms are listed too, so a loop among them also counts.
    std::vector<std::string> names;
    for (int i = 0; i < config.getNumColorSpaces(OCIO::SEARCH_REFERENCE_SPACE_ALL, OCIO::COLORSPACE_ALL); ++i)
        names.emplace_back(config.getColorSpaceNameByIndex(OCIO::SEARCH_REFERENCE_SPACE_ALL, OCIO::COLORSPACE_ALL, i));
    for (int i = 0; i < config.getNumNamedTransforms(OCIO::NAMEDTRANSFORM_ALL); ++i)
        names.emplace_back(config.getNamedTransformNameByIndex(OCIO::NAMEDTRANSFORM_ALL, i));
    // `seen` is shared by all visits, so a name reached from an earlier start is not explored
    // again. The first loop found ends the search.
    for (const std::string& name : names)
        if (!seen.count(name))
            if (std::vector<std::string> loop = visit(name); !loop.empty()) return loop;
    return {};
}

}  // namespace

std::string colourConfigProblem(const std::string& path) {
    if (std::string why = whyNotARegularFile(path); !why.empty()) return why;
    std::error_code ec;
    // If the size cannot be had, this test is passed over and the reader below decides.
    if (std::filesystem::file_size(path, ec) == 0 && !ec) return "the file is empty";
    OCIO::ConstConfigRcPtr config;
    // The library reports a bad file by throwing; the exception becomes a reason here, so callers
    // get text.
    try {
        config = OCIO::Config::CreateFromFile(path.c_str());
    } catch (const OCIO::Exception& e) {
        return fmt::format("it is not a colour configuration the library can read ({})", e.what());
    }
    if (!config) return "it is not a colour configuration the library can read";
    const std::vector<std::string> loop = referenceLoop(*config);
    // A loop a, b, a is printed as 'a' -> 'b' -> 'a'; the format string supplies the outer quotes.
    if (!loop.empty())
        return fmt::format(
            "its colour spaces are defined through each other in a loop, which the colour library "
            "would follow without end: '{}'",
            fmt::join(loop, "' -> '"));
    return {};
}

}  // namespace vantorelle
