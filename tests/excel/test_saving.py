"""Excel.save: the workbook replaces the earlier file whole or not at all."""
import datetime
import errno
import os

import openpyxl
import pytest


@pytest.fixture
def book(excel_module, tmp_path):
    """A new xlsx data source (no file yet), as a caller starts one to write results."""
    return excel_module.Excel(str(tmp_path / "out.xlsx"))


def saved_cells(path, sheet=0):
    """{A1 name: value} of every cell that holds a value, read back from the saved file."""
    ws = openpyxl.load_workbook(path).worksheets[sheet]
    return {c.coordinate: c.value for row in ws.iter_rows() for c in row if c.value is not None}


def test_save_names(excel_module, tmp_path):
    x = excel_module.Excel(str(tmp_path / "first.xlsx"))
    x.write("v")
    x.save("")                                        # keeps the known name
    assert saved_cells(tmp_path / "first.xlsx") == {"A1": "v"}
    x.save(str(tmp_path / "second.xlsx"))
    x.write("w")
    x.save()
    assert x.filename == str(tmp_path / "second.xlsx")
    assert saved_cells(tmp_path / "second.xlsx") == {"A1": "w"}
    assert saved_cells(tmp_path / "first.xlsx") == {"A1": "v"}
    assert sorted(os.listdir(tmp_path)) == ["first.xlsx", "second.xlsx"]


def test_save_without_a_name(excel_module, tmp_path):
    x = excel_module.Excel(str(tmp_path / "a.xlsx"))
    x.filename = ""
    with pytest.raises(OSError, match="^incorrect filename$"):
        x.save()
    with pytest.raises(OSError, match="^incorrect filename$"):
        x.save(None)


def name_at_limit(folder):
    """The folder, and the longest file name its file system takes."""
    return str(folder), "n" * (os.pathconf(folder, "PC_NAME_MAX") - len(".xlsx")) + ".xlsx"


def path_at_limit(folder):
    """A folder nested so deep that a short name in it makes a path of the longest length
    the system takes (a temporary file's longer name would not fit beside it), and the name."""
    limit = os.pathconf(folder, "PC_PATH_MAX") - 1    # bytes, without the terminating NUL
    name = "a.xlsx"
    path = str(folder)
    while limit - len(os.fsencode(path)) > 120:
        path = os.path.join(path, "d" * 100)
    path = os.path.join(path, "d" * (limit - len(os.fsencode(path)) - 2 - len(name)))
    os.makedirs(path)
    return path, name


@pytest.mark.parametrize("place", [
    lambda folder: (str(folder), "out.xlsx"), name_at_limit, path_at_limit,
], ids=["short name", "longest name", "longest path"])
def test_failed_save_keeps_the_previous_file(excel_module, tmp_path, place):
    folder, name = place(tmp_path)
    book = excel_module.Excel(os.path.join(folder, name))
    book.write("kept")
    book.save()
    os.chmod(book.filename, 0o640)
    book.write(datetime.datetime(2020, 1, 1, tzinfo=datetime.timezone.utc), row=1)
    with pytest.raises(TypeError):                    # refused only when the file is written
        book.save()
    assert saved_cells(book.filename) == {"A1": "kept"}
    assert os.listdir(folder) == [name]
    book.write(None, row=1)
    book.save()
    assert saved_cells(book.filename) == {"A1": "kept"}
    assert os.stat(book.filename).st_mode & 0o777 == 0o640


@pytest.mark.parametrize("as_name", [str, os.fsencode])
def test_save_through_a_link_keeps_the_link(book, tmp_path, as_name):
    target = tmp_path / "target.xlsx"
    target.write_bytes(b"old")
    link = tmp_path / "link.xlsx"
    link.symlink_to(target)
    book.write("new")
    book.save(as_name(str(link)))
    assert link.is_symlink()
    assert saved_cells(target) == {"A1": "new"}
    assert sorted(os.listdir(tmp_path)) == ["link.xlsx", "target.xlsx"]


def test_save_writes_through_its_own_file_and_syncs_before_renaming(book, monkeypatch):
    events = []
    library_save = book.workbook.save
    real_fsync, real_replace = os.fsync, os.replace

    def save(target):
        events.append(("save", target.fileno()))  # an open file, not a name to open again
        library_save(target)

    def fsync(fd):
        events.append(("fsync", fd))
        real_fsync(fd)

    def replace(src, dst, **dir_fds):
        events.append(("replace", os.path.basename(dst)))
        real_replace(src, dst, **dir_fds)

    book.workbook.save = save
    monkeypatch.setattr(os, "fsync", fsync)
    monkeypatch.setattr(os, "replace", replace)
    book.write("synced")
    book.save()
    fd = events[0][1]
    assert events[:3] == [("save", fd), ("fsync", fd), ("replace", "out.xlsx")]
    assert saved_cells(book.filename) == {"A1": "synced"}


@pytest.mark.parametrize("code, in_place", [
    (errno.EROFS, True),                              # the folder takes no new file
    (errno.EMFILE, False),
    (errno.ENAMETOOLONG, False),
], ids=["read-only file system", "too many open files", "name too long"])
def test_only_a_folder_that_takes_no_new_file_makes_the_save_write_in_place(book, monkeypatch, code, in_place):
    book.write("old")
    book.save()
    folder = os.stat(os.path.dirname(book.filename))
    real_open = os.open

    def refuse_new_files(path, flags, mode=0o777, *, dir_fd=None):
        # only in the target's folder: the library makes temporary files of its own elsewhere
        where = os.fstat(dir_fd) if dir_fd is not None else os.stat(os.path.dirname(os.path.abspath(path)))
        if flags & os.O_CREAT and os.path.samestat(where, folder):
            raise OSError(code, os.strerror(code), path)
        return real_open(path, flags, mode, dir_fd=dir_fd)

    monkeypatch.setattr(os, "open", refuse_new_files)
    book.write("new")
    if in_place:
        book.save()
    else:
        with pytest.raises(OSError) as raised:
            book.save()
        assert raised.value.errno == code
    monkeypatch.undo()
    assert saved_cells(book.filename) == {"A1": "new" if in_place else "old"}
    assert os.listdir(os.path.dirname(book.filename)) == ["out.xlsx"]


def test_save_into_a_missing_folder_raises_the_library_error(book, tmp_path):
    with pytest.raises(FileNotFoundError):
        book.save(str(tmp_path / "missing" / "out.xlsx"))
