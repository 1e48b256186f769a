#include "excel/excel.hpp"

namespace excel {

void add_xlsx_members(pyutil::Members& members) { (void)members; }

}  // namespace excel
