// The options record a client is made from, with its defaults and validation.
#pragma once

#include "values/options.h"
