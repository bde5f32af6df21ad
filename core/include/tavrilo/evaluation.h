// For callers that build their own result objects from an evaluation
// (Tavrilo::evaluate_spec): the evaluator's result, the spec data it borrows
// from, and the exposure records to log for it.
#pragma once

#include "eval/evaluation_types.h"
#include "eval/evaluator_result.h"
#include "eval/spec_store.h"
#include "events/exposure_sampling.h"
#include "events/queued_exposure.h"
