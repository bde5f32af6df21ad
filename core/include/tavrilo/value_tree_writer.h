// The JSON value trees of the specs records (parameters, specs, rules).
#pragma once

#include "specs/value_tree_writer.h"
