// Declares the descriptor of a tool request type next to the type (the table itself lives in the .cpp), so that
// core::json finds it by argument-dependent lookup.
#pragma once

#include "core/json/record.h"

#define LUMORA_TOOLS_RECORD(Type) const core::json::Record<Type>& json_record(core::json::Tag<Type>);
