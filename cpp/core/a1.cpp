#include "core/a1.hpp"
