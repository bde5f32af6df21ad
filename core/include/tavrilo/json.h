// The JSON tree values travel in, with its reader and writer.
#pragma once

#include "json/json_reader.h"
#include "json/json_tree.h"
#include "json/json_writer.h"
