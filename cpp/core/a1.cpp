// The A1 helpers are templates over the text's storage width and live in the header;
// this unit checks that the header stands on its own.
#include "core/a1.hpp"
