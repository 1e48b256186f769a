#include "excel/excel.hpp"

namespace excel {

void add_xlsx_writer_members(pyutil::Members& members) { (void)members; }

}  // namespace excel
