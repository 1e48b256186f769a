import openpyxl
import pytest
import xlsxwriter

import corvane.trainkit.reportbook as rb

MAKERS = [
    ("getLevFormat", {"num_format": "0.00", "align": "center"}),
    ("getResFormat", {"num_format": "0.00", "align": "center"}),
    ("getRoundoffFormat", {"num_format": "0.00E+00", "align": "center"}),
    ("getMeasuredFormat", {"align": "center"}),
    ("getTextCenteredFormat", {"align": "center"}),
    ("getIDformat", {"num_format": '"#"0', "align": "center"}),
    ("getIntegerformat", {"num_format": "0", "align": "center"}),
    ("getMaxrecFormat", {"bg_color": "#FFC7CE", "font_color": "#9C0006"}),
    ("getThresholdFormat", {"bg_color": "#FF00FF", "font_color": "#9C0006"}),
]


@pytest.mark.parametrize("name, properties", MAKERS)
def test_each_call_adds_a_new_format_with_exact_properties(recorder, name, properties):
    book = recorder("book")
    maker = getattr(rb, name)
    first, second = maker(book), maker(Book=book)
    assert first is not second
    assert len(book.log) == 2
    for tag, method, args, kwargs in book.log:
        assert (tag, method, kwargs) == ("book", "add_format", {})
        assert len(args) == 1 and type(args[0]) is dict
        assert list(args[0].items()) == list(properties.items())
    assert book.log[0][2][0] is not book.log[1][2][0]


def test_book_without_add_format_raises_attribute_error():
    with pytest.raises(AttributeError):
        rb.getLevFormat(object())


def test_formats_read_back_from_a_saved_workbook(tmp_path):
    path = tmp_path / "formats.xlsx"
    book = xlsxwriter.Workbook(str(path))
    sheet = book.add_worksheet("Data")
    for row, (name, _) in enumerate(MAKERS):
        sheet.write_number(row, 0, 12.6, getattr(rb, name)(book))
    book.close()

    cells = openpyxl.load_workbook(path)["Data"]
    read = {name: cells.cell(row=row + 1, column=1) for row, (name, _) in enumerate(MAKERS)}
    assert read["getLevFormat"].number_format == "0.00"
    assert read["getRoundoffFormat"].number_format == "0.00E+00"
    assert read["getIDformat"].number_format == '"#"0'
    assert read["getIntegerformat"].number_format == "0"
    for name in ("getLevFormat", "getResFormat", "getRoundoffFormat", "getMeasuredFormat",
                 "getTextCenteredFormat", "getIDformat", "getIntegerformat"):
        assert read[name].alignment.horizontal == "center"
    for name in ("getMeasuredFormat", "getTextCenteredFormat", "getMaxrecFormat", "getThresholdFormat"):
        assert read[name].number_format == "General"
    for name in ("getMaxrecFormat", "getThresholdFormat"):
        assert read[name].alignment.horizontal is None
        assert read[name].font.color.rgb.endswith("9C0006")
    assert read["getMaxrecFormat"].fill.fgColor.rgb.endswith("FFC7CE")
    assert read["getThresholdFormat"].fill.fgColor.rgb.endswith("FF00FF")
    assert read["getIDformat"].value == 12.6
