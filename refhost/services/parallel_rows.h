// Rows of a picture split over a worker pool, the calling thread working
// too: for the host's own per-frame passes (layer conversion and
// downsampling, the copy service), whose rows are independent, so that the
// result is the same whatever thread makes which row.
#pragma once

#include <cstdint>
#include <functional>

#include "refhost/services/worker_pool.h"

namespace refhost {

// Calls rows(y0, y1) over [0, count) in chunks and returns when every chunk
// is done. A null pool, or a pool of one, runs it all on the calling thread.
// rows must not throw.
void parallelRows(WorkerPool* pool, int64_t count, const std::function<void(int64_t, int64_t)>& rows);

}  // namespace refhost
