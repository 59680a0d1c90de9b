// How progress is shown on standard error (--progress): chosen by the
// request, drawn by the schedule.
#pragma once

namespace vantorelle {

enum class ProgressMode { Auto, Bar, Lines, None };

}  // namespace vantorelle
