"""Sheet writers of the report workbook: frames written through pandas, enriched, then
read back with openpyxl (cells, formulas, comments, column and row settings, panes,
conditional formats) and from the sheet XML."""
import inspect
import io
import re
import zipfile

import numpy as np
import openpyxl
import pandas as pd
import pytest
import xlsxwriter

import corvane.trainkit.reportbook as rb

WRITERS = ["enrichUsageSheet", "enrichRecapSheet", "enrichResultSheet", "enrichTrainSheet",
           "enrichTestSheet", "enrichLOOTrainSheet", "enrichLOOTestSheet",
           "enrichBSTrainSheet", "enrichBSTestSheet"]


def frame(rows, cols):
    return pd.DataFrame(np.arange(1, rows * cols + 1, dtype=float).reshape(rows, cols) / 7.0)


def enrich(tmp_path, df, writer, *args, name="book.xlsx"):
    """Write `df` on sheet "S", call `writer(book, sheet, df, *args)`, save; return
    (writer result, openpyxl sheet, sheet XML text)."""
    path = tmp_path / name
    with pd.ExcelWriter(path, engine="xlsxwriter") as xw:
        df.to_excel(xw, sheet_name="S")
        result = writer(xw.book, xw.sheets["S"], df, *args)
    ws = openpyxl.load_workbook(path)["S"]
    with zipfile.ZipFile(path) as z:
        xml = z.read("xl/worksheets/sheet1.xml").decode()
    return result, ws, xml


def column(ws, letter):
    """(width, number format, hidden) of a column; None when nothing was set on it."""
    idx = openpyxl.utils.column_index_from_string(letter)
    for dim in ws.column_dimensions.values():
        if dim.min is not None and dim.min <= idx <= dim.max:
            return int(dim.width) if dim.customWidth else None, dim.number_format, bool(dim.hidden)
    return None


def texts(ws, first_row):
    """Every text and formula at or below A1 row `first_row`, by cell name."""
    return {c.coordinate: c.value for row in ws.iter_rows(min_row=first_row) for c in row
            if c.value is not None}


def rules(ws):
    return [(str(cf.sqref), r.operator, r.formula[0]) for cf in ws.conditional_formatting
            for r in cf.rules]


# ---------------------------------------------------------------------------------------
# All writers


@pytest.mark.parametrize("name", WRITERS)
def test_signatures_and_keywords(name):
    fn = getattr(rb, name)
    params = list(inspect.signature(fn).parameters)
    assert params[:3] == ["Book", "Sheet", "Frame"]
    assert all(p.default is inspect.Parameter.empty
               for p in inspect.signature(fn).parameters.values())
    with pytest.raises(TypeError):
        fn(None, None)
    with pytest.raises(TypeError):
        fn(None, None, None, *([0] * len(params)), Nope=1)


ARGS = {
    "enrichTrainSheet": (2, 1, 3, "p", 13),
    "enrichTestSheet": (4, [3, 5], 2.0, 1),
    "enrichLOOTrainSheet": (3, 2, 3, 1),
}


@pytest.mark.parametrize("name", WRITERS)
@pytest.mark.parametrize("shape", [(6, 12), (1, 12), (1, 1)])
def test_frame_cells_stay_as_written(tmp_path, name, shape):
    df = frame(*shape)
    _, plain, _ = enrich(tmp_path, df, lambda *a: None, name="plain.xlsx")
    _, ws, _ = enrich(tmp_path, df, getattr(rb, name), *ARGS.get(name, ()))
    rows, cols = shape
    for r in range(1, rows + 2):
        for c in range(1, cols + 2):
            assert ws.cell(r, c).value == plain.cell(r, c).value, (r, c)
    # the row right under the data stays empty
    assert all(ws.cell(rows + 2, c).value is None for c in range(1, ws.max_column + 1))
    assert ws.sheet_view.zoomScale == 150


@pytest.mark.parametrize("name", WRITERS)
def test_missing_sheet_raises_attribute_error(name):
    book = xlsxwriter.Workbook(io.BytesIO(), {"in_memory": True})
    with pytest.raises(AttributeError):
        getattr(rb, name)(book, None, frame(3, 12), *ARGS.get(name, ()))


@pytest.mark.parametrize("shape", [(3,), (3, 4, 5)])
def test_bad_shape_fails_after_zoom_and_panes(recorder, shape):
    class F:
        pass

    f = F()
    f.shape = shape
    sheet = recorder("sheet")
    with pytest.raises(ValueError, match="unpack"):
        rb.enrichBSTrainSheet(None, sheet, f)
    assert sheet.own_calls() == [("set_zoom", 150), ("freeze_panes", 1, 1)]


# ---------------------------------------------------------------------------------------
# Small writers


@pytest.mark.parametrize("name, panes, widths, hidden", [
    ("enrichUsageSheet", None, {}, set()),
    ("enrichRecapSheet", None, {}, set()),
    ("enrichLOOTestSheet", "B2", {}, {"B"}),
    ("enrichBSTestSheet", "B2", {"A": 30}, {"B"}),
])
def test_small_writers(tmp_path, name, panes, widths, hidden):
    # Book and Frame are not read: None will do.
    path = tmp_path / "s.xlsx"
    with pd.ExcelWriter(path, engine="xlsxwriter") as xw:
        frame(4, 3).to_excel(xw, sheet_name="S")
        assert getattr(rb, name)(None, xw.sheets["S"], None) is None
    ws = openpyxl.load_workbook(path)["S"]
    assert ws.sheet_view.zoomScale == 150
    assert ws.freeze_panes == panes
    for letter in "ABCD":
        got = column(ws, letter)
        if letter in hidden:
            assert got[2] is True and got[0] is None
        elif letter in widths:
            assert got[0] == widths[letter] and not got[2] and got[1] == "General"
        else:
            assert got is None


# ---------------------------------------------------------------------------------------
# Test sheet


def test_test_sheet_worked_example(tmp_path):
    _, ws, xml = enrich(tmp_path, frame(10, 12), rb.enrichTestSheet, 4, [3, 5], 2.5, 1)
    assert ws.freeze_panes == "F2"
    got = texts(ws, 12)
    E = "$E$2:$E$11"
    expected = {"A13": "Selected models", "A14": "RMSE", "A15": "Pearson", "A16": "R2",
                "F13": 3, "H13": 5, "J13": 1, "L13": 1}
    for col in "FHJL":
        expected[col + "14"] = f"=SQRT(SUMXMY2({col}2:{col}11,{E})/10)"
        expected[col + "15"] = f"=PEARSON({col}2:{col}11,{E})"
        expected[col + "16"] = f"={col}15*{col}15"
    assert got == expected
    assert ws["F13"].number_format == "0" and ws["F13"].alignment.horizontal == "center"
    assert sorted(rules(ws)) == [("G2:G11", "lessThan", "3"), ("I2:I11", "lessThan", "5"),
                                 ("M2:M11", "greaterThan", "2.5"),
                                 ("O2:O11", "greaterThan", "2.5"),
                                 ("Q2:Q11", "greaterThan", "2.5")]
    assert column(ws, "A") == (12, "0.00", False)
    assert column(ws, "B")[2] and column(ws, "D")[2] and not column(ws, "E")[2]
    assert column(ws, "E") == (10, "General", False)
    assert column(ws, "F") == (12, "0.00", False) and column(ws, "G") == (12, "0", False)
    assert column(ws, "L") == (12, "0.00", False) and column(ws, "M") == (12, "0.00", False)
    # the formulas are stored without a cached result, for the reader to compute
    assert "<f>SQRT(SUMXMY2(F2:F11,$E$2:$E$11)/10)</f>" in xml


def test_test_sheet_not_verbose(tmp_path):
    _, ws, _ = enrich(tmp_path, frame(10, 12), rb.enrichTestSheet, 4, [3, 5], 2.5, 0)
    got = texts(ws, 12)
    assert rules(ws) == []
    assert {k[0] for k in got} == {"A", "F", "H"}
    assert column(ws, "J") is None


def test_test_sheet_one_row_and_odd_columns(tmp_path):
    # one data row gives one-cell ranges; 8 columns leave one column after the pair
    _, ws, _ = enrich(tmp_path, frame(1, 8), rb.enrichTestSheet, 3, [2], 1.0, True)
    got = texts(ws, 3)
    assert got["E5"] == "=SQRT(SUMXMY2(E2,$D$2)/1)" and got["E7"] == "=E6*E6"
    assert got["G5"] == "=SQRT(SUMXMY2(G2,$D$2)/1)"
    assert "I5" not in got
    assert column(ws, "A") == (12, "0.00", False) and column(ws, "D") == (10, "General", False)
    assert column(ws, "G")[:2] == (12, "0.00") and column(ws, "I") is None
    assert sorted(rules(ws)) == [("F2", "lessThan", "2"), ("J2", "greaterThan", "1.0"),
                                 ("L2", "greaterThan", "1.0")]


@pytest.mark.parametrize("rc", [0, 1])
def test_test_sheet_without_inputs_hides_nothing(tmp_path, rc):
    _, ws, xml = enrich(tmp_path, frame(4, 6), rb.enrichTestSheet, rc, [2], 1.0, 0)
    assert 'hidden="1"' not in xml
    assert ws.freeze_panes == openpyxl.utils.get_column_letter(rc + 2) + "2"


def test_test_sheet_empty_maxreclist_verbose(tmp_path):
    with pytest.raises(IndexError):
        enrich(tmp_path, frame(4, 6), rb.enrichTestSheet, 2, [], 1.0, 1)


# ---------------------------------------------------------------------------------------
# Leave-one-out and bootstrap training sheets


def loo_expected(cols, measured, first, last):
    out = {"A43": "COUNT", "A44": "LOO score"}
    for c in cols:
        rng = f"{c}{first}:{c}{last}" if first != last else f"{c}{first}"
        m = f"{measured}{first}:{measured}{last}" if first != last else f"{measured}{first}"
        out[c + "43"] = f"=COUNTA({rng})"
        out[c + "44"] = f"=SQRT(SUMXMY2({rng},{m})/COUNTA({rng}))"
    return out


@pytest.mark.parametrize("rc, verbose, measured, cols", [
    (3, 0, "C", "DEG"),
    (3, 1, "C", "DEI"),
    (3, True, "C", "DEI"),
    (1, -1, "A", "BCE"),
    (-2, 0, "A", "BCE"),
])
def test_loo_train_sheet(tmp_path, rc, verbose, measured, cols):
    _, ws, _ = enrich(tmp_path, frame(40, 7), rb.enrichLOOTrainSheet, rc, 2, None, verbose)
    assert texts(ws, 42) == loo_expected(cols, measured, 2, 41)
    assert ws.freeze_panes == "B2"
    assert ws.row_dimensions[43].number_format == "0"
    assert column(ws, "H") == (12, "0.00", False)
    # column A ends with the default width, also when it is the measured column
    assert column(ws, "A")[0] != 12
    if measured == "C":
        assert column(ws, "C") == (12, "General", False)


def test_loo_train_sheet_one_row_one_column(tmp_path):
    _, ws, _ = enrich(tmp_path, frame(1, 1), rb.enrichLOOTrainSheet, 1, 0, 0, 0)
    assert texts(ws, 3) == {"A4": "COUNT", "A5": "LOO score", "B4": "=COUNTA(B2)",
                            "B5": "=SQRT(SUMXMY2(B2,A2)/COUNTA(B2))"}
    assert column(ws, "B") == (12, "0.00", False)


def test_loo_train_sheet_float_loolen(tmp_path):
    with pytest.raises(TypeError):
        enrich(tmp_path, frame(4, 4), rb.enrichLOOTrainSheet, 2, 1.5, 0, 0)


@pytest.mark.parametrize("shape, cols", [((40, 10), "CFIJK"), ((40, 4), "CF"), ((1, 8), "CFI")])
def test_bs_train_sheet(tmp_path, shape, cols):
    rows = shape[0]
    _, ws, _ = enrich(tmp_path, frame(*shape), rb.enrichBSTrainSheet)
    r = rows + 3

    def rng(c):
        return f"{c}2:{c}{rows + 1}" if rows > 1 else f"{c}2"

    assert texts(ws, r) == {f"A{r}": "RMSE", **{
        f"{c}{r}": f"=SQRT(SUMXMY2({rng(c)},{rng('B')})/COUNTA({rng(c)}))" for c in cols}}
    assert ws.freeze_panes == "B2"


# ---------------------------------------------------------------------------------------
# Training sheet


def test_train_sheet_worked_example(tmp_path):
    result, ws, xml = enrich(tmp_path, frame(10, 11), rb.enrichTrainSheet, 2, 7, 3, "p", 13)
    assert result == (4, 7, 10) and all(type(v) is int for v in result)
    assert ws.freeze_panes == "E2"
    E = "$D$2:$D$11"
    expected = {"A13": "SUM", "A15": "VLOO score", "A16": "RMSE", "A17": "Pearson", "A18": "R2"}
    for comp, lev, loo in [("E", "G", "H"), ("I", "K", "L")]:
        expected[lev + "13"] = f"=SUM({lev}2:{lev}11)"
        expected[comp + "16"] = f"=SQRT(SUMXMY2({comp}2:{comp}11,{E})/10)"
        expected[loo + "15"] = f"=SQRT(SUMXMY2({loo}2:{loo}11,{E})/10)"
        expected[comp + "17"] = f"=PEARSON({comp}2:{comp}11,{E})"
        expected[comp + "18"] = f"={comp}17*{comp}17"
    assert texts(ws, 12) == expected
    comment = ("The sum of leverages must be an integer equal the number of parameters "
               "of the model ( 13 )")
    assert ws["G13"].comment.text == comment and ws["K13"].comment.text == comment
    assert column(ws, "A") == (10, "General", False) and column(ws, "D") == (10, "General", False)
    for letter in "EFHIJL":
        assert column(ws, letter) == (10, "0.00", False), letter
    assert column(ws, "G") == (10, "General", False)
    assert column(ws, "M") is None


def test_train_sheet_reads_comment_and_makers_at_call_time(tmp_path, monkeypatch):
    monkeypatch.setattr(rb, "levsumcomment", "params: %s")
    made = []
    real = rb.getResFormat
    monkeypatch.setattr(rb, "getResFormat", lambda book: made.append(book) or real(book))
    _, ws, _ = enrich(tmp_path, frame(3, 5), rb.enrichTrainSheet, 1, None, 0, None, (1, 2))
    assert ws["D6"].comment.text == "params: (1, 2)"
    assert len(made) == 1


@pytest.mark.parametrize("rows, resultcount, rc, result", [
    (10, 0, 3, (4, 7, 10)),
    (1, 1, 0, (1, 4, 1)),
    (0, 1, 2, (3, 6, 0)),
])
def test_train_sheet_edges(tmp_path, rows, resultcount, rc, result):
    df = frame(rows, 5) if rows else pd.DataFrame(columns=range(5), dtype=float)
    got, ws, _ = enrich(tmp_path, df, rb.enrichTrainSheet, resultcount, 1, rc, "p", 9)
    assert got == result
    cells = texts(ws, rows + 2)
    labels = {f"A{rows + r}": t for r, t in
              [(3, "SUM"), (5, "VLOO score"), (6, "RMSE"), (7, "Pearson"), (8, "R2")]}
    assert {k: v for k, v in cells.items() if k[0] == "A"} == labels
    assert len(cells) == 5 + 5 * resultcount
    if rows == 1:
        assert cells["B7"] == "=SQRT(SUMXMY2(B2,$A$2)/1)" and cells["B9"] == "=B8*B8"
        assert column(ws, "A") == (10, "General", False)
    if rows == 0:
        assert cells["D6"] == "=SQRT(SUMXMY2(D2:D1,$C$2:$C$1)/0)"


def test_train_sheet_float_count_fails_after_labels(tmp_path):
    path = tmp_path / "f.xlsx"
    with pd.ExcelWriter(path, engine="xlsxwriter") as xw:
        frame(3, 5).to_excel(xw, sheet_name="S")
        with pytest.raises(TypeError):
            rb.enrichTrainSheet(xw.book, xw.sheets["S"], frame(3, 5), 1.0, 1, 0, "p", 9)
    assert openpyxl.load_workbook(path)["S"]["A6"].value == "SUM"


# ---------------------------------------------------------------------------------------
# Result sheet


@pytest.mark.parametrize("rows, cols", [(4, 3), (1, 3), (0, 3), (6, 5), (2, 1)])
def test_result_sheet(tmp_path, rows, cols):
    df = frame(rows, cols) if rows else pd.DataFrame(columns=range(cols), dtype=float)
    result, ws, xml = enrich(tmp_path, df, rb.enrichResultSheet)
    assert result is None
    avg, std = (openpyxl.utils.get_column_letter(cols + 2 + k) for k in (0, 1))
    expected = {f"{avg}1": "Avg VLOO", f"{std}1": "StdDev VLOO"}
    for r in range(3, rows + 2):
        expected[f"{avg}{r}"] = f"=AVERAGE(C2:C{r})"
        expected[f"{std}{r}"] = f"=STDEVA(C2:C{r})"
    assert {k: v for k, v in texts(ws, 1).items() if k[0] in (avg, std)} == expected
    assert ws.freeze_panes == "B2"
    assert column(ws, "A") == (10, '"#"0', False)
    assert column(ws, "B")[:2] == (12, "0.00") and column(ws, "C")[:2] == (12, "0.00")
    if cols >= 3:
        assert column(ws, "D") == (12, "0.00E+00", False)
        assert column(ws, avg) == (12, "0.00", False) == column(ws, std)
    # the running formulas are real formula cells
    assert len(re.findall(r"<f>", xml)) == 2 * max(rows - 1, 0)


def test_test_sheet_call_order(recorder):
    book = xlsxwriter.Workbook(io.BytesIO(), {"in_memory": True})
    sheet = recorder("sheet")
    rb.enrichTestSheet(book, sheet, frame(10, 12), 4, [3, 5], 2.5, 1)
    calls = sheet.own_calls()
    got = [c[:2] if c[0] != "write_number" else c[:4] for c in calls]
    scores = lambda c: [("write_formula", c + "14"), ("write_formula", c + "15"),  # noqa: E731
                        ("write_formula", c + "16")]
    assert got == [
        ("set_zoom", 150), ("freeze_panes", 1),
        ("conditional_format", "G2:G11"), ("conditional_format", "I2:I11"),
        ("conditional_format", "M2:M11"), ("conditional_format", "O2:O11"),
        ("conditional_format", "Q2:Q11"),
        ("set_column", "A2:E11"), ("set_column", "B:D"), ("set_column", "A2:A11"),
        ("set_column", "F2:F11"), ("set_column", "G2:G11"), ("write_number", 12, 5, 3),
        *scores("F"),
        ("set_column", "H2:H11"), ("set_column", "I2:I11"), ("write_number", 12, 7, 5),
        *scores("H"),
        ("set_column", "J2:J11"), ("set_column", "K2:K11"), ("write_number", 12, 9, 1),
        *scores("J"),
        ("set_column", "L2:L11"), ("set_column", "M2:M11"), ("write_number", 12, 11, 1),
        *scores("L"),
        ("write_string", 12), ("write_string", 13), ("write_string", 14), ("write_string", 15),
    ]
    assert calls[1] == ("freeze_panes", 1, 5)
    assert calls[8] == ("set_column", "B:D", None, None, {"hidden": True})
    options = calls[2][2]
    assert list(options) == ["type", "criteria", "value", "format"]
    assert (options["type"], options["criteria"], options["value"]) == ("cell", "<", 3)
    assert calls[6][2]["value"] == 2.5


@pytest.fixture
def utility_log(monkeypatch):
    """Replaces the module's A1 helpers by recording ones; returns the shared log."""
    log = []
    for name in ("xl_range", "xl_range_abs", "xl_rowcol_to_cell", "xl_col_to_name"):
        real = getattr(rb, name)

        def recording(*args, _real=real, _name=name):
            log.append((_name,) + args)
            return _real(*args)

        monkeypatch.setattr(rb, name, recording)
    return log


def test_bootstrap_scores_name_each_cell_before_its_range(utility_log, recorder):
    class F:
        shape = (4, 9)

    sheet = recorder("sheet")
    rb.enrichBSTrainSheet(None, sheet, F())
    assert sheet.own_calls()  # the sheet is written through, with positional arguments
    cell = lambda col: ("xl_rowcol_to_cell", 6, col)  # noqa: E731
    span = lambda col: ("xl_range", 1, col, 4, col)  # noqa: E731
    assert utility_log == [span(1), span(2), span(5), cell(2), cell(5),
                           cell(8), span(8), cell(9), span(9)]


def test_hidden_inputs_are_named_first_column_first(utility_log, recorder):
    book = xlsxwriter.Workbook(io.BytesIO(), {"in_memory": True})
    sheet = recorder("sheet")
    rb.enrichTestSheet(book, sheet, frame(3, 8), 4, [1], 1.0, 0)
    assert [c for c in utility_log if c[0] == "xl_col_to_name"] == [
        ("xl_col_to_name", 1), ("xl_col_to_name", 3)]
    assert ("set_column", "B:D", None, None, {"hidden": True}) in sheet.own_calls()
