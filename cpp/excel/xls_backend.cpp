#include "excel/excel.hpp"

namespace excel {

void add_xls_members(pyutil::Members& members) { (void)members; }

}  // namespace excel
