"""A1 conversions against the equivalent functions of openpyxl.utils.cell.

Prints one `name: ratio` line per case: the time per call of ours divided by the time
per call of the equivalent, both measured here in the same process (lower is better;
0.33 or less means at least three times faster).

Two kinds of input: the same arguments again and again (the corners of one data range,
as a reader asks for them), and, in the `_varied` cases, 4,096 different cells, columns
and ranges spread over the whole sheet (rows up to 1,048,576, columns up to 16,384),
drawn with a fixed seed and handed to both sides alike.
"""
import random
import timeit

from openpyxl.utils import cell as ref

import corvane.velder.datareader._excel as ex

NUMBER = 200_000
REPEAT = 7
VARIED = 4096
SEED = 20240611
MAX_ROW = 1_048_576
MAX_COLUMN = 16_384

# (name, our statement, equivalent statement); each pair does the same work.
CASES = [
    ("cellindexes", "cellindexes('C110')", "coordinate_to_tuple('C110')"),
    ("cellindexes_abs", "cellindexes('$AB$1234')", "coordinate_from_string('$AB$1234')"),
    ("get_range_indexes", "get_range_indexes('$A$1:$C$110')", "range_boundaries('$A$1:$C$110')"),
    ("get_cell_str", "get_cell_str(109, 2)", "ref_letter(2 + 1) + str(109 + 1)"),
    ("get_cell_str_fixed", "get_cell_str(109, 27, True)",
     "absolute_coordinate(ref_letter(27 + 1) + str(109 + 1))"),
    ("get_range_str", "get_range_str(2, 1)",
     "ref_letter(0 + 1) + str(0 + 1) + ':' + ref_letter(0 + 1 + 1) + str(0 + 2 + 1)"),
    ("get_column_letter", "get_column_letter(28)", "ref_letter(28)"),
    ("get_column_letter_3", "get_column_letter(18278)", "ref_letter(18278)"),
    ("column_index_from_string", "column_index_from_string('AB')", "ref_index('AB')"),
    ("column_index_from_string_lower", "column_index_from_string('xfd')", "ref_index('xfd')"),
]

# (name, loop target, input list, our expression, equivalent expression): the
# expressions are evaluated once per input.
VARIED_CASES = [
    ("cellindexes_varied", "t", "cell_texts", "cellindexes(t)", "coordinate_to_tuple(t)"),
    ("cellindexes_abs_varied", "t", "absolute_texts", "cellindexes(t)", "coordinate_from_string(t)"),
    ("get_range_indexes_varied", "t", "range_texts", "get_range_indexes(t)", "range_boundaries(t)"),
    ("get_cell_str_varied", "r, c", "cells", "get_cell_str(r, c)", "ref_letter(c + 1) + str(r + 1)"),
    ("get_cell_str_fixed_varied", "r, c", "cells", "get_cell_str(r, c, True)",
     "absolute_coordinate(ref_letter(c + 1) + str(r + 1))"),
    ("get_range_str_varied", "sr, sc, r, c", "blocks", "get_range_str(sr, sc, r, c)",
     "ref_letter(c + 1) + str(r + 1) + ':' + ref_letter(c + sc + 1) + str(r + sr + 1)"),
    ("get_column_letter_varied", "n", "numbers", "get_column_letter(n)", "ref_letter(n)"),
    ("column_index_from_string_varied", "t", "letters", "column_index_from_string(t)", "ref_index(t)"),
    ("column_index_from_string_lower_varied", "t", "lower_letters", "column_index_from_string(t)",
     "ref_index(t)"),
]


def varied_inputs():
    rng = random.Random(SEED)
    letters_of = ref.get_column_letter

    def cell():
        return rng.randrange(MAX_ROW), rng.randrange(MAX_COLUMN)  # 0-based

    def text(row, col, fixed=False):
        d = "$" if fixed else ""
        return "%s%s%s%d" % (d, letters_of(col + 1), d, row + 1)

    cells = [cell() for _ in range(VARIED)]
    blocks = []
    for _ in range(VARIED):
        r1, c1 = cell()
        r2, c2 = cell()
        r1, r2 = sorted((r1, r2))
        c1, c2 = sorted((c1, c2))
        blocks.append((r2 - r1, c2 - c1, r1, c1))
    numbers = [rng.randrange(1, MAX_COLUMN + 1) for _ in range(VARIED)]
    return {
        "cells": cells,
        "cell_texts": [text(*rc) for rc in cells],
        "absolute_texts": [text(*cell(), fixed=True) for _ in range(VARIED)],
        "range_texts": ["%s:%s" % (text(r, c, True), text(r + sr, c + sc, True)) for sr, sc, r, c in blocks],
        "blocks": blocks,
        "numbers": numbers,
        "letters": [letters_of(n) for n in numbers],
        "lower_letters": [letters_of(n).lower() for n in numbers],
    }


def per_call(stmt, namespace, number=NUMBER, calls=1):
    timer = timeit.Timer(stmt, globals=namespace)
    return min(timer.repeat(REPEAT, number)) / (number * calls)


def main():
    ours = dict(vars(ex))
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

    inputs = varied_inputs()
    ours.update(inputs)
    theirs.update(inputs)
    loops = max(1, NUMBER // VARIED)
    for name, target, items, mine, equivalent in VARIED_CASES:
        # the loop and its unpacking cost both sides alike: measured alone, taken off
        loop = "for %s in %s: %%s" % (target, items)
        bare = per_call(loop % "pass", inputs, loops, VARIED)
        t_mine = per_call(loop % mine, ours, loops, VARIED) - bare
        t_ref = per_call(loop % equivalent, theirs, loops, VARIED) - bare
        print("%s: %.3f" % (name, t_mine / t_ref))


if __name__ == "__main__":
    main()
