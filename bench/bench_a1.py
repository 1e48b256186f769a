"""A1 conversions against the equivalent functions of openpyxl.utils.cell.

Prints one `name: ratio` line per function: the time per call of ours divided by the
time per call of the equivalent, both measured here in the same process (lower is
better; 0.33 or less means at least three times faster).
"""
import timeit

from openpyxl.utils import cell as ref

import corvane.velder.datareader._excel as ex

NUMBER = 200_000
REPEAT = 7

# (name, our statement, equivalent statement); each pair does the same work.
CASES = [
    ("cellindexes", "cellindexes('C110')", "coordinate_to_tuple('C110')"),
    ("cellindexes_abs", "cellindexes('$AB$1234')", "coordinate_from_string('$AB$1234')"),
    ("get_range_indexes", "get_range_indexes('$A$1:$C$110')", "range_boundaries('$A$1:$C$110')"),
    ("get_cell_str", "get_cell_str(109, 2)", "ref_letter(2 + 1) + str(109 + 1)"),
    ("get_cell_str_fixed", "get_cell_str(109, 27, True)",
     "absolute_coordinate(ref_letter(27 + 1) + str(109 + 1))"),
    ("get_column_letter", "get_column_letter(28)", "ref_letter(28)"),
    ("get_column_letter_3", "get_column_letter(18278)", "ref_letter(18278)"),
    ("column_index_from_string", "column_index_from_string('AB')", "ref_index('AB')"),
    ("column_index_from_string_lower", "column_index_from_string('xfd')", "ref_index('xfd')"),
]


def per_call(stmt, namespace):
    timer = timeit.Timer(stmt, globals=namespace)
    return min(timer.repeat(REPEAT, NUMBER)) / NUMBER


def main():
    ours = vars(ex)
    theirs = {
        "coordinate_to_tuple": ref.coordinate_to_tuple,
        "coordinate_from_string": ref.coordinate_from_string,
        "range_boundaries": ref.range_boundaries,
        "absolute_coordinate": ref.absolute_coordinate,
        "ref_letter": ref.get_column_letter,
        "ref_index": ref.column_index_from_string,
    }
    empty = per_call("pass", {})
    for name, mine, equivalent in CASES:
        t_mine = per_call(mine, ours) - empty
        t_ref = per_call(equivalent, theirs) - empty
        print("%s: %.3f" % (name, t_mine / t_ref))


if __name__ == "__main__":
    main()
