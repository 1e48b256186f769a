#include "excel/excel.hpp"

namespace excel {

void add_csv_members(pyutil::Members& members) { (void)members; }

}  // namespace excel
