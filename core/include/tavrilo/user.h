// The user an evaluation is for, its fields and the dynamic values they hold.
#pragma once

#include "values/dynamic_value.h"
#include "values/user.h"
#include "values/user_data.h"
