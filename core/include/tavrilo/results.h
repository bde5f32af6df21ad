// What the evaluation calls return and the options they take. The results carry
// evaluation details and secondary exposures as the evaluator states them.
#pragma once

#include "client/results.h"
