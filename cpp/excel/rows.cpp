#include "excel/excel.hpp"

namespace excel {

void add_rows_members(pyutil::Members& members) { (void)members; }

}  // namespace excel
