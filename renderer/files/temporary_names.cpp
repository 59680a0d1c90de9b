#include "renderer/files/temporary_names.h"

#include <fmt/format.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace vantorelle {
namespace {

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One reading of `name` with ".tmp" at `tmp`.
std::optional<TemporaryOwner> readAt(std::string_view name, size_t tmp) {
    // After ".tmp" the extension: none, or one dot and no other. Before it
    // "PID-N", and before that the target's name, which may hold dots.
    const std::string_view extension = name.substr(tmp + 4);
    if (!extension.empty() && (extension[0] != '.' || extension.find('.', 1) != std::string_view::npos))
        return std::nullopt;
    const std::string_view rest = name.substr(1, tmp - 1);  // NAME.PID-N
    const size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view numbers = rest.substr(dot + 1);
    const size_t dash = numbers.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view pid = numbers.substr(0, dash), n = numbers.substr(dash + 1);
    if (!allDigits(pid) || !allDigits(n)) return std::nullopt;
    TemporaryOwner owner;
    owner.targetName = std::string(rest.substr(0, dot));
    const auto parsed = std::from_chars(pid.data(), pid.data() + pid.size(), owner.writer);
    if (parsed.ec != std::errc() || owner.writer <= 0) return std::nullopt;
    return owner;
}

}  // namespace

std::string temporaryName(std::string_view targetName, pid_t writer, unsigned n, std::string_view extension) {
    // The process number at its widest (Linux's largest is 4194304), so the
    // length a name may have does not change from run to run.
    return fmt::format(".{}.{:07}-{}.tmp{}", targetName, writer, n, extension);
}

std::optional<TemporaryOwner> temporaryOwner(std::string_view name) {
    if (name.size() < 2 || name[0] != '.') return std::nullopt;
    // A target's own extension may be ".tmp" too: each ".tmp" from the end.
    for (size_t tmp = name.rfind(".tmp"); tmp != std::string_view::npos && tmp > 0; tmp = name.rfind(".tmp", tmp - 1))
        if (auto owner = readAt(name, tmp)) return owner;
    return std::nullopt;
}

bool processEnded(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace vantorelle
