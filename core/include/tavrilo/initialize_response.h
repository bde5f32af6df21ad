// The request options of a client initialize response
// (Tavrilo::get_client_initialize_response) and its format selector.
#pragma once

#include "tavrilo/client.h"

#include "events/initialize_response_options.h"
