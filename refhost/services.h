// The host services, all in one include: the per-call context behind an
// effect handle, the callback and suite tables, the worker pool, the
// samplers' summed-area tables and the InData of a command. Each lives in
// services/ or sampling/ beside this file.
#pragma once

#include "refhost/sampling/samplers.h"
#include "refhost/sampling/summed_area.h"
#include "refhost/sampling/table_memory.h"
#include "refhost/services/call_context.h"
#include "refhost/services/in_data.h"
#include "refhost/services/param_checkout.h"
#include "refhost/services/tables.h"
#include "refhost/services/worker_pool.h"
