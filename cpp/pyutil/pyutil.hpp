// The binding layer every extension module of the project includes (see README.md):
// module set-up, classes and functions declared once, the lazy generators, and the
// Python-semantics operations.
#pragma once

#include "pyutil/compat.hpp"
#include "pyutil/pyops.hpp"
#include "pyutil/binding.hpp"
#include "pyutil/module.hpp"
#include "pyutil/generator.hpp"
