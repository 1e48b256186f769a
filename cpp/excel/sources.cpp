#include "excel/excel.hpp"

namespace excel {

void add_base_members(pyutil::Members& members) { (void)members; }

}  // namespace excel
