// Users' ID-list memberships answered outside the process (a forward proxy).
#pragma once

#include "net/forward_proxy_enrichment.h"
#include "net/user_enrichment.h"
