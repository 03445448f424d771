#pragma once
// The tool framework in one include: results, parameter declarations, registry, execution, schemas.
#include "tools/base/args.hpp"
#include "tools/base/registry.hpp"
#include "tools/base/result.hpp"
#include "tools/base/run.hpp"
#include "tools/base/schemas.hpp"
#include "tools/base/text.hpp"
