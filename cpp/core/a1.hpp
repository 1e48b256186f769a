// A1 references: column letters, cell and range texts. Plain C++, no Python.
#pragma once
