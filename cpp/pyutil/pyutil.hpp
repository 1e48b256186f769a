// The binding layer every extension module of the project includes (see README.md):
// module set-up, classes and functions declared once, the lazy generators, the
// Python-semantics operations, and namespaces read without running Python code.
#pragma once

#include "pyutil/compat.hpp"
#include "pyutil/pyops.hpp"
#include "pyutil/namespaces.hpp"
#include "pyutil/binding.hpp"
#include "pyutil/module.hpp"
#include "pyutil/generator.hpp"
