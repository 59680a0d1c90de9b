// Everything of the host model in one include.
#pragma once

#include "host/types.h"
#include "host/records.h"
#include "host/suites.h"
#include "host/entry.h"
