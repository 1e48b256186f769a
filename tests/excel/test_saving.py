"""Excel.save: the workbook replaces the earlier file whole or not at all, and a save
changes what the file holds and nothing else about it."""
import builtins
import contextlib
import datetime
import errno
import io
import os
import shutil
import stat
import struct
import subprocess
import tempfile

import openpyxl
import pytest


@pytest.fixture
def book(excel_module, tmp_path):
    """A new xlsx data source (no file yet), as a caller starts one to write results."""
    return excel_module.Excel(str(tmp_path / "out.xlsx"))


def earlier_workbook(path):
    """Writes a workbook holding "old" in A1 at `path`; gives its name as text."""
    wb = openpyxl.Workbook()
    wb.active["A1"] = "old"
    wb.save(path)
    return str(path)


@pytest.fixture
def tmpfs(tmp_path):
    """Mounts a tmpfs with the given options in tmp_path (root only) and gives its folder;
    it is unmounted after the test, whatever the test did."""
    mounted = []

    def mount(options):
        if os.geteuid() != 0 or not shutil.which("mount"):
            pytest.skip("mounting a tmpfs needs root and mount(8)")
        where = tmp_path / "mnt"
        where.mkdir()
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(where)],
                              capture_output=True, text=True)
        if done.returncode:
            pytest.skip("mounting a tmpfs is not permitted here: " + done.stderr.strip())
        mounted.append(where)
        return where

    try:
        yield mount
    finally:
        for where in mounted:
            subprocess.run(["umount", str(where)], check=True)


def test_save_names(excel_module, tmp_path, saved_cells):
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
def test_failed_save_keeps_the_previous_file(excel_module, tmp_path, place, saved_cells):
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
def test_save_through_a_link_keeps_the_link(book, tmp_path, as_name, saved_cells):
    target = tmp_path / "target.xlsx"
    target.write_bytes(b"old")
    link = tmp_path / "link.xlsx"
    link.symlink_to(target)
    book.write("new")
    book.save(as_name(str(link)))
    assert link.is_symlink()
    assert saved_cells(target) == {"A1": "new"}
    assert sorted(os.listdir(tmp_path)) == ["link.xlsx", "target.xlsx"]


def test_save_writes_through_its_own_file_and_syncs_before_renaming(book, monkeypatch, saved_cells):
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


def refusing_new_files(book, code):
    """os.open as it is in a folder that takes no new file, with `code`."""
    folder = os.stat(os.path.dirname(book.filename))
    real_open = os.open

    def refuse_new_files(path, flags, mode=0o777, *, dir_fd=None):
        # only in the target's folder: the library makes temporary files of its own elsewhere
        where = os.fstat(dir_fd) if dir_fd is not None else os.stat(os.path.dirname(os.path.abspath(path)))
        if flags & os.O_CREAT and os.path.samestat(where, folder):
            raise OSError(code, os.strerror(code), path)
        return real_open(path, flags, mode, dir_fd=dir_fd)
    return "open", refuse_new_files


def refusing_to_replace(book, code):
    """os.replace as it is over a target that a rename cannot replace, with `code`."""
    def refuse_to_replace(src, dst, **dir_fds):
        raise OSError(code, os.strerror(code), src, dst)
    return "replace", refuse_to_replace


def written_once(book):
    """Makes the book's workbook one the library can write once only, as openpyxl's
    write-only workbook is: a second `save` raises. Gives the list of the files it was
    asked to write into."""
    asked = []
    library_save = book.workbook.save

    def save(file):
        asked.append(file)
        if len(asked) > 1:
            raise RuntimeError("this workbook was written already")
        library_save(file)

    book.workbook.save = save
    return asked


# Each case: the step that fails, its errno, and whether the save then writes the target
# in place (else it fails with that errno, naming the target).
@pytest.mark.parametrize("refusing, code, in_place", [
    (refusing_new_files, errno.EACCES, True),         # the folder takes no new file
    (refusing_new_files, errno.EPERM, True),
    (refusing_new_files, errno.EROFS, True),
    (refusing_new_files, errno.ENOSPC, False),        # in place would truncate the only good copy
    (refusing_new_files, errno.EDQUOT, False),
    (refusing_new_files, errno.EMFILE, False),
    (refusing_new_files, errno.ENAMETOOLONG, False),
    (refusing_to_replace, errno.EBUSY, True),         # a mount point the system did not tell
    (refusing_to_replace, errno.EPERM, True),         # a file that may not be replaced (immutable, say)
    (refusing_to_replace, errno.EACCES, True),        # a security module that forbids replacing it
    (refusing_to_replace, errno.EIO, False),
], ids=["no write access", "not permitted", "read-only file system", "no space left", "quota", "too many open files",
        "name too long", "rename: busy", "rename: not permitted", "rename: access refused",
        "rename: input/output error"])
def test_a_new_file_that_cannot_be_made_or_renamed_writes_in_place_or_fails(book, monkeypatch, refusing, code,
                                                                            in_place, saved_cells):
    book.write("old")
    book.save()
    inode = os.stat(book.filename).st_ino
    asked = written_once(book)
    monkeypatch.setattr(os, *refusing(book, code))
    book.write("new")
    if in_place:
        book.save()
    else:
        with pytest.raises(OSError) as raised:
            book.save()
        assert (raised.value.errno, raised.value.filename, raised.value.filename2) == (code, book.filename, None)
    monkeypatch.undo()
    # the library writes the workbook once, into the new file when one was made
    assert len(asked) == (1 if in_place or refusing is refusing_to_replace else 0)
    assert os.stat(book.filename).st_ino == inode
    assert saved_cells(book.filename) == {"A1": "new" if in_place else "old"}
    assert os.listdir(os.path.dirname(book.filename)) == ["out.xlsx"]


def bytes_of(path):
    """The file's bytes as a stream, which openpyxl reads whatever the file's name."""
    with open(path, "rb") as f:
        return io.BytesIO(f.read())


def refusing_to_remove(book):
    """os.remove as it is in a folder whose files may not be removed (the library removes
    temporary files of its own elsewhere)."""
    folder = os.stat(os.path.dirname(book.filename))
    real_remove = os.remove

    def refuse_to_remove(path, *, dir_fd=None):
        where = os.fstat(dir_fd) if dir_fd is not None else os.stat(os.path.dirname(os.path.abspath(path)))
        if os.path.samestat(where, folder):
            raise PermissionError(errno.EPERM, os.strerror(errno.EPERM), path)
        real_remove(path, dir_fd=dir_fd)
    return "remove", refuse_to_remove


def left_beside(book):
    """The paths of the files in the target's folder other than the target."""
    folder, target = os.path.split(book.filename)
    return [os.path.join(folder, name) for name in os.listdir(folder) if name != target]


def test_a_temporary_file_the_save_cannot_remove_is_reported(book, monkeypatch, saved_cells):
    book.write("old")
    book.save()
    monkeypatch.setattr(os, *refusing_to_replace(book, errno.EBUSY))
    monkeypatch.setattr(os, *refusing_to_remove(book))
    book.write("new")
    with pytest.warns(RuntimeWarning) as warned:
        book.save()
    monkeypatch.undo()
    left = left_beside(book)
    assert len(left) == 1 and len(warned) == 1
    assert repr(left[0]) in str(warned[0].message) and repr(book.filename) in str(warned[0].message)
    assert saved_cells(book.filename) == saved_cells(bytes_of(left[0])) == {"A1": "new"}


class FullDisk(io.BufferedWriter):
    def write(self, data):
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))


def test_the_new_file_is_kept_when_its_bytes_cannot_be_put_in_place(book, monkeypatch, saved_cells):
    """The library is not asked again: once the target is opened for them, the new file
    holds the only whole copy of the new workbook."""
    book.write("old")
    book.save()
    real_open = builtins.open

    def open_on_a_full_disk(file, mode="r", *args, **kwargs):
        if file == book.filename and "w" in mode:
            return FullDisk(io.FileIO(file, "wb"))
        return real_open(file, mode, *args, **kwargs)

    monkeypatch.setattr(os, *refusing_to_replace(book, errno.EBUSY))
    monkeypatch.setattr(builtins, "open", open_on_a_full_disk)
    book.write("new")
    with pytest.raises(OSError) as raised:
        book.save()
    monkeypatch.undo()
    kept = left_beside(book)
    assert (raised.value.errno, raised.value.filename) == (errno.ENOSPC, book.filename)
    assert len(kept) == 1 and getattr(raised.value, "__notes__", None) == ["the new workbook is kept in %r" % kept[0]]
    assert saved_cells(bytes_of(kept[0])) == {"A1": "new"}


def test_save_into_a_missing_folder_raises_the_library_error(book, tmp_path):
    with pytest.raises(FileNotFoundError):
        book.save(str(tmp_path / "missing" / "out.xlsx"))


# --------------------------------------------------------------------------- who may read and write

ACL_ACCESS = "system.posix_acl_access"
USER_OBJ, USER, GROUP_OBJ, MASK, OTHER = 0x01, 0x02, 0x04, 0x10, 0x20
NO_ID = 0xFFFFFFFF


def acl(*entries):
    """A POSIX ACL as the kernel's xattr holds it: version 2, then (tag, perm, id) entries."""
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *entry) for entry in entries)


# read and write for the owner and for one other user by name, read for the group
NAMED_USER_ACL = acl((USER_OBJ, 6, NO_ID), (USER, 6, 4321), (GROUP_OBJ, 4, NO_ID), (MASK, 6, NO_ID),
                     (OTHER, 0, NO_ID))


def set_attribute(path, name, value):
    try:
        os.setxattr(path, name, value)
    except OSError as e:
        pytest.skip("the file system here refuses %s: %s" % (name, e))


def other_group():
    """A group the process may give its files, not its own."""
    if os.geteuid() == 0:
        return 50 if os.getegid() != 50 else 51
    others = [gid for gid in os.getgroups() if gid != os.getegid()]
    if not others:
        pytest.skip("giving a file another group needs root or a supplementary group")
    return others[0]


def access(path):
    """Who may read or write the file, and how."""
    info = os.stat(path)
    attributes = {name: os.getxattr(path, name) for name in os.listxattr(path)}
    return info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode), attributes


ACCESS_CASES = {
    "another group and mode": lambda path: (os.chown(path, -1, other_group()), os.chmod(path, 0o640)),
    "an ACL with a named user": lambda path: set_attribute(path, ACL_ACCESS, NAMED_USER_ACL),
    "a user attribute": lambda path: set_attribute(path, "user.corvane", b"kept"),
    # a new file in the folder would get an ACL of its own
    "no ACL in a folder with a default one": lambda path: set_attribute(
        os.path.dirname(path), "system.posix_acl_default", NAMED_USER_ACL),
}


@pytest.mark.parametrize("give", ACCESS_CASES.values(), ids=list(ACCESS_CASES))
def test_a_save_keeps_who_may_read_and_write_the_file(book, give, saved_cells):
    book.write("old")
    book.save()
    give(book.filename)
    before = access(book.filename)
    inode = os.stat(book.filename).st_ino
    book.write("new")
    book.save()
    assert access(book.filename) == before
    assert os.stat(book.filename).st_ino != inode     # a new file, not the earlier one rewritten
    assert saved_cells(book.filename) == {"A1": "new"}


def refuse():
    raise PermissionError(errno.EPERM, os.strerror(errno.EPERM))


def user_attribute(path):
    set_attribute(path, "user.corvane", b"kept")


# Each case: what the earlier file has, and the call that refuses to read it from the
# earlier file or give it to the new one.
REFUSED = {
    "group": (lambda path: os.chown(path, -1, other_group()), "fchown", lambda *args: True),
    "ACL": (lambda path: set_attribute(path, ACL_ACCESS, NAMED_USER_ACL), "setxattr",
            lambda fd, name, *rest: name == ACL_ACCESS),
    "an attribute it may not set": (user_attribute, "setxattr", lambda fd, name, *rest: name == "user.corvane"),
    # read from the earlier file by its path; the new file's own is read by its descriptor
    "an attribute it may not read": (user_attribute, "getxattr",
                                     lambda path, name, *rest: name == "user.corvane" and not isinstance(path, int)),
}


@pytest.mark.parametrize("give, call, refused", REFUSED.values(), ids=list(REFUSED))
def test_what_the_process_cannot_read_or_give_makes_the_save_write_in_place(book, monkeypatch, give, call,
                                                                            refused, saved_cells):
    book.write("old")
    book.save()
    give(book.filename)
    before = access(book.filename)
    inode = os.stat(book.filename).st_ino
    real = getattr(os, call)
    monkeypatch.setattr(os, call, lambda *args, **kwargs: refuse() if refused(*args) else real(*args, **kwargs))
    book.write("new")
    book.save()
    monkeypatch.undo()
    assert os.stat(book.filename).st_ino == inode
    assert access(book.filename) == before
    assert saved_cells(book.filename) == {"A1": "new"}
    assert os.listdir(os.path.dirname(book.filename)) == ["out.xlsx"]


def test_an_attribute_every_new_file_gets_is_left_as_it_is(book, monkeypatch, saved_cells):
    """A label the system gives every new file, which the process may not set itself, does
    not send the save in place when the earlier file holds the same."""
    book.write("old")
    book.save()
    user_attribute(book.filename)
    inode = os.stat(book.filename).st_ino
    real_open, real_setxattr = os.open, os.setxattr

    def labelling_open(path, flags, mode=0o777, *, dir_fd=None):
        fd = real_open(path, flags, mode, dir_fd=dir_fd)
        if flags & os.O_CREAT:
            real_setxattr(fd, "user.corvane", b"kept")
        return fd

    monkeypatch.setattr(os, "open", labelling_open)
    monkeypatch.setattr(os, "setxattr", lambda *args: refuse())
    book.write("new")
    book.save()
    monkeypatch.undo()
    assert os.stat(book.filename).st_ino != inode
    assert os.getxattr(book.filename, "user.corvane") == b"kept"
    assert saved_cells(book.filename) == {"A1": "new"}


NOBODY = 65534


@contextlib.contextmanager
def acting_as(uid):
    """Root acting as another user, with that user's group and no other (root's
    supplementary groups would let it in where the user alone may not go)."""
    groups = os.getgroups()
    os.setgroups([])
    os.setegid(uid)
    os.seteuid(uid)
    try:
        yield
    finally:
        os.seteuid(0)
        os.setegid(0)
        os.setgroups(groups)


def needs_root():
    if os.geteuid() != 0:
        pytest.skip("acting as a second user needs root")


def folder_of_its_own(request, owner=0, mode=0o755):
    """A folder outside tmp_path (whose parents are root's alone), removed after the test."""
    folder = tempfile.mkdtemp()
    request.addfinalizer(lambda: shutil.rmtree(folder))
    os.chown(folder, owner, -1)
    os.chmod(folder, mode)
    return folder


# Each case gives a workbook the process may not write, and what to hold around the save.
def read_only_mode(request):
    """A 0444 workbook of the saver's own. Root may write any file: as root the save runs
    as another user, in a folder of that user's that it can reach."""
    if os.geteuid() != 0:
        path = earlier_workbook(request.getfixturevalue("tmp_path") / "out.xlsx")
        os.chmod(path, 0o444)
        return path, contextlib.nullcontext()
    folder = folder_of_its_own(request, owner=NOBODY)
    path = earlier_workbook(os.path.join(folder, "out.xlsx"))
    os.chown(path, NOBODY, -1)
    os.chmod(path, 0o444)
    return path, acting_as(NOBODY)


def access_says_no(request):
    """os.access refuses what the system itself allows (to root, a 0444 file)."""
    path = earlier_workbook(request.getfixturevalue("tmp_path") / "out.xlsx")
    os.chmod(path, 0o444)
    request.getfixturevalue("monkeypatch").setattr(os, "access", lambda *args, **kwargs: False)
    return path, contextlib.nullcontext()


def read_only_file_system(request):
    folder = request.getfixturevalue("tmpfs")("size=4m")
    path = earlier_workbook(folder / "out.xlsx")
    subprocess.run(["mount", "-o", "remount,ro", str(folder)], check=True)
    return path, contextlib.nullcontext()


def append_only_file(request):
    """A workbook that may be added to, but neither truncated nor replaced."""
    path = earlier_workbook(request.getfixturevalue("tmp_path") / "out.xlsx")
    request.getfixturevalue("append_only")(path)
    return path, contextlib.nullcontext()


@pytest.mark.parametrize("unwritable, code, refusal", [
    (read_only_mode, errno.EACCES, PermissionError),
    (access_says_no, errno.EACCES, PermissionError),
    (read_only_file_system, errno.EROFS, OSError),    # as open() says it: not a PermissionError
    (append_only_file, errno.EPERM, PermissionError),
], ids=["mode 0444", "os.access says no", "read-only file system", "append-only file"])
def test_a_file_the_process_may_not_write_is_refused_as_open_refuses_it(excel_module, request, unwritable, code,
                                                                       refusal):
    path, saving = unwritable(request)
    with open(path, "rb") as f:
        content = f.read()
    x = excel_module.Excel(path, load=True)
    x.workbook.active["A1"] = "new"
    with saving, pytest.raises(OSError) as raised:
        x.save()
    assert (type(raised.value), raised.value.errno, raised.value.filename) == (refusal, code, path)
    with open(path, "rb") as f:
        assert f.read() == content
    assert os.listdir(os.path.dirname(path)) == ["out.xlsx"]


def umask_022(folder):
    return 0o022


def default_acl_granting_nobody(folder):
    """A folder default ACL that grants NOBODY read, under a umask that would grant no one
    anything (a default ACL overrides the umask)."""
    set_attribute(folder, "system.posix_acl_default",
                  acl((USER_OBJ, 7, NO_ID), (USER, 4, NOBODY), (GROUP_OBJ, 5, NO_ID), (MASK, 7, NO_ID),
                      (OTHER, 5, NO_ID)))
    return 0o077


@pytest.mark.parametrize("earlier", [True, False], ids=["earlier file", "new target"])
@pytest.mark.parametrize("folder_setting", [umask_022, default_acl_granting_nobody],
                         ids=["umask 022", "folder default ACL"])
def test_no_one_who_may_not_open_the_earlier_file_can_open_the_new_one_while_it_is_saved(
        excel_module, request, monkeypatch, folder_setting, earlier, saved_cells):
    """A new target lets in whom open() would let in, and no one before the workbook is
    whole in the new file."""
    needs_root()
    folder = folder_of_its_own(request)
    path = os.path.join(folder, "out.xlsx")
    if earlier:
        earlier_workbook(path)
        os.chmod(path, 0o600)                         # its owner's alone
    umask = os.umask(folder_setting(folder))
    request.addfinalizer(lambda: os.umask(umask))
    before = access(path) if earlier else None
    let_in = []
    real_open = os.open

    def try_to_open(moment):
        """What another user who watches the folder does: opens each new file there."""
        with acting_as(NOBODY):
            for name in os.listdir(folder):
                try:
                    os.close(real_open(os.path.join(folder, name), os.O_RDONLY))
                except PermissionError:
                    continue
                if name != "out.xlsx":
                    let_in.append((moment, name))

    def watched(call):
        real = getattr(os, call)

        def watched_call(*args, **kwargs):
            result = real(*args, **kwargs)
            try_to_open("after " + call)
            return result
        monkeypatch.setattr(os, call, watched_call)

    for call in ("open", "fchown", "setxattr", "removexattr", "fchmod", "fsync"):
        watched(call)
    x = excel_module.Excel(path, load=earlier)
    if not earlier:
        x.workbook = openpyxl.Workbook()
    library_save = x.workbook.save

    def save(file):
        try_to_open("before the workbook")
        library_save(file)
        try_to_open("after the workbook")

    x.workbook.save = save
    x.workbook.active["A1"] = "new"
    x.save()
    monkeypatch.undo()
    if not earlier:
        with open(os.path.join(folder, "made by open"), "wb"):
            pass
        before = access(os.path.join(folder, "made by open"))
    # a new target's file is open to others only once it has the bits open() gives
    assert [moment for moment, _ in let_in if earlier or moment not in ("after fchmod", "after fsync")] == []
    assert access(path) == before
    assert saved_cells(path) == {"A1": "new"}


def test_an_attribute_the_process_may_not_read_makes_the_save_write_in_place(excel_module, request, saved_cells):
    """A file its owner may write but not read: its user attribute is listed, its value
    refused; a new file would be without it."""
    needs_root()
    folder = folder_of_its_own(request, owner=NOBODY)
    path = earlier_workbook(os.path.join(folder, "out.xlsx"))
    user_attribute(path)
    os.chown(path, NOBODY, NOBODY)                    # a group the user may give a new file
    os.chmod(path, 0o200)
    inode = os.stat(path).st_ino
    x = excel_module.Excel(path, load=True)
    x.workbook.active["A1"] = "new"
    with acting_as(NOBODY):
        x.save()
    assert os.stat(path).st_ino == inode
    assert os.getxattr(path, "user.corvane") == b"kept"
    assert saved_cells(path) == {"A1": "new"}
    assert os.listdir(folder) == ["out.xlsx"]


# --------------------------------------------------------------------------- full disks and targets

def test_a_file_system_with_no_inode_left_fails_the_save_and_keeps_the_workbook(excel_module, tmpfs, saved_cells):
    folder = tmpfs("size=4m,nr_inodes=2")             # its root folder and the earlier workbook
    path = earlier_workbook(folder / "out.xlsx")
    x = excel_module.Excel(path, load=True)
    x.workbook.active["A1"] = "new"
    with pytest.raises(OSError) as raised:
        x.save()
    assert (raised.value.errno, raised.value.filename) == (errno.ENOSPC, path)
    assert saved_cells(path) == {"A1": "old"}
    assert os.listdir(folder) == ["out.xlsx"]


NEW = {"A1": "new"}


# Each place gives the folder, the target, {name in the folder: cells} of every file there
# after the save, and the exception class open(target, "wb") raises (None: it opens).
def trailing_slash(tmp_path, monkeypatch):
    path = earlier_workbook(tmp_path / "book.xlsx")
    with pytest.raises(OSError) as refused:
        open(path + "/", "wb")
    return tmp_path, path + "/", {"book.xlsx": {"A1": "old"}}, type(refused.value)


def bytes_of_a_file_with_another_link(tmp_path, monkeypatch):
    path = earlier_workbook(tmp_path / "a.xlsx")
    os.link(path, tmp_path / "b.xlsx")
    return tmp_path, os.fsencode(path), {"a.xlsx": NEW, "b.xlsx": NEW}, None


def relative_beyond_path_max(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)                       # the working directory comes back after the test
    depth = len(os.fsencode(str(tmp_path)))
    while depth <= os.pathconf(".", "PC_PATH_MAX"):
        os.mkdir("d" * 200)
        os.chdir("d" * 200)
        depth += 201
    return ".", "book.xlsx", {"book.xlsx": NEW}, None


@pytest.mark.parametrize("place", [trailing_slash, bytes_of_a_file_with_another_link, relative_beyond_path_max],
                         ids=["trailing slash", "bytes, another hard link", "relative, beyond PATH_MAX"])
def test_targets_are_taken_as_open_takes_them(book, tmp_path, monkeypatch, place, saved_cells):
    folder, target, after, refused = place(tmp_path, monkeypatch)
    book.write("new")
    if refused:
        with pytest.raises(OSError) as raised:
            book.save(target)
        assert type(raised.value) is refused
    else:
        book.save(target)
    assert sorted(os.listdir(folder)) == sorted(after)
    assert {name: saved_cells(os.path.join(folder, name)) for name in after} == after


# Each case: the links made (name: link text), and the file the save writes (None: the
# save fails as open() fails there).
LINKS = {
    "relative links through other folders": (
        {"link.xlsx": "sub/hop.xlsx", "sub/hop.xlsx": "../other/target.xlsx"}, "other/target.xlsx"),
    "a link to no file yet": ({"link.xlsx": "other/new.xlsx"}, "other/new.xlsx"),
    "a loop": ({"link.xlsx": "loop.xlsx", "loop.xlsx": "link.xlsx"}, None),
}


@pytest.mark.parametrize("links, written", LINKS.values(), ids=list(LINKS))
def test_save_follows_links_as_open_does(book, tmp_path, links, written, saved_cells):
    (tmp_path / "sub").mkdir()
    (tmp_path / "other").mkdir()
    if written and written.endswith("target.xlsx"):
        earlier_workbook(tmp_path / written)
    for name, text in links.items():
        os.symlink(text, tmp_path / name)
    files = sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*"))
    book.write("new")
    if written is None:
        with pytest.raises(OSError) as raised:
            book.save(str(tmp_path / "link.xlsx"))
        assert raised.value.errno == errno.ELOOP
    else:
        book.save(str(tmp_path / "link.xlsx"))
        assert saved_cells(tmp_path / written) == NEW
        files = sorted(set(files) | {written})
    assert all(os.path.islink(tmp_path / name) for name in links)
    assert sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*")) == files


def as_root(command, undo, what):
    """A call that runs `command` on its arguments (root only; the test is skipped, saying
    why, where that can't be had), and `undo` on the last of them after the test, whatever
    the test did; as a generator for a fixture to yield from."""
    done_on = []

    def run(*paths):
        if os.geteuid() != 0 or not shutil.which(command[0]):
            pytest.skip("%s needs root and %s" % (what, command[0]))
        done = subprocess.run(command + [str(p) for p in paths], capture_output=True, text=True)
        if done.returncode:
            pytest.skip("%s is not to be had here: %s" % (what, done.stderr.strip()))
        done_on.append(paths[-1])

    try:
        yield run
    finally:
        for path in done_on:
            subprocess.run(undo + [str(path)], check=True)


@pytest.fixture
def bind_mount():
    """Mounts a file over another, as a container mounts a single file; unmounted after
    the test."""
    yield from as_root(["mount", "--bind"], ["umount"], "mounting a file")


def noting_new_files(monkeypatch):
    """os.open made to note the names of the files it makes; gives the list of them."""
    made = []
    real_open = os.open

    def open_noting_new_files(path, flags, mode=0o777, *, dir_fd=None):
        if flags & os.O_CREAT:
            made.append(os.path.basename(path))
        return real_open(path, flags, mode, dir_fd=dir_fd)

    monkeypatch.setattr(os, "open", open_noting_new_files)
    return made


def test_a_mounted_workbook_is_saved_in_place(excel_module, tmp_path, bind_mount, monkeypatch, saved_cells):
    (tmp_path / "host").mkdir()
    (tmp_path / "data").mkdir()
    host = earlier_workbook(tmp_path / "host" / "book.xlsx")
    path = earlier_workbook(tmp_path / "data" / "book.xlsx")
    bind_mount(host, path)
    x = excel_module.Excel(path, load=True)
    x.workbook.active["A1"] = "new"
    made = noting_new_files(monkeypatch)
    x.save()
    monkeypatch.undo()
    assert saved_cells(host) == {"A1": "new"}        # through the mount, into the host's file
    assert os.listdir(tmp_path / "data") == ["book.xlsx"]
    assert not [name for name in made if name.startswith(".corvane-save-")]  # told before any was made


@pytest.fixture
def append_only():
    """Makes a folder or file append-only: a folder's files can be made and written, but
    none removed or renamed; a file can be added to, but neither truncated nor replaced.
    The flag is cleared after the test."""
    yield from as_root(["chattr", "+a"], ["chattr", "-a"], "the append-only flag")


def ordinary_workbook():
    wb = openpyxl.Workbook()
    wb.active["A1"] = "new"
    return wb


def write_only_workbook():
    """openpyxl's write-only workbook, which the library can write once only."""
    wb = openpyxl.Workbook(write_only=True)
    wb.create_sheet().append(["new"])
    return wb


@pytest.mark.parametrize("make_workbook, earlier", [
    (ordinary_workbook, True), (write_only_workbook, True), (write_only_workbook, False),
], ids=["ordinary", "write-only", "write-only, new target"])
def test_an_append_only_folder_is_written_in_place(excel_module, tmp_path, append_only, monkeypatch, make_workbook,
                                                   earlier, saved_cells):
    folder = tmp_path / "log"
    folder.mkdir()
    path = earlier_workbook(folder / "book.xlsx") if earlier else str(folder / "book.xlsx")
    append_only(folder)
    x = excel_module.Excel(path)
    x.workbook = make_workbook()
    made = noting_new_files(monkeypatch)
    x.save()
    monkeypatch.undo()
    assert saved_cells(path) == {"A1": "new"}
    assert os.listdir(folder) == ["book.xlsx"]
    assert not [name for name in made if name.startswith(".corvane-save-")]  # told before any was made


# Each case makes a target in tmp_path whose save fails before anything is written.
def in_a_missing_folder(tmp_path):
    return tmp_path / "missing" / "out.xlsx"


def in_a_file_used_as_a_folder(tmp_path):
    earlier_workbook(tmp_path / "book.xlsx")
    return tmp_path / "book.xlsx" / "out.xlsx"


def through_a_link_into_a_missing_folder(tmp_path):
    os.symlink("missing/out.xlsx", tmp_path / "link.xlsx")
    return tmp_path / "link.xlsx"


@pytest.mark.parametrize("as_name", [str, os.fsencode, lambda path: path], ids=["str", "bytes", "path"])
@pytest.mark.parametrize("place", [in_a_missing_folder, in_a_file_used_as_a_folder,
                                   through_a_link_into_a_missing_folder])
def test_a_failed_save_names_the_target_as_open_does(book, tmp_path, place, as_name):
    target = as_name(place(tmp_path))
    with pytest.raises(OSError) as opening:
        open(target, "wb")
    book.write("new")
    with pytest.raises(OSError) as saving:
        book.save(target)
    assert [(type(e), e.errno, e.filename, e.filename2) for e in (saving.value, opening.value)] == \
        [(type(opening.value), opening.value.errno, opening.value.filename, None)] * 2


# --------------------------------------------------------------------------- descriptors

def test_a_failure_making_the_file_object_closes_no_one_elses_file(book, monkeypatch, saved_cells):
    book.write("old")
    book.save()
    real_open = io.open
    others = []

    def open_failing_after_the_descriptor(file, mode="r", buffering=-1, encoding=None, errors=None, newline=None,
                                          closefd=True, opener=None):
        if not (isinstance(file, int) or os.path.basename(os.fsdecode(file)).startswith(".corvane-save-")):
            return real_open(file, mode, buffering, encoding, errors, newline, closefd, opener)
        # as io.open fails once it holds the descriptor: it closes it, and another
        # thread's file may take the number at once
        fd = opener(file, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC) if opener else file
        os.close(fd)
        others.append(os.open(os.devnull, os.O_RDONLY))
        raise MemoryError

    monkeypatch.setattr(builtins, "open", open_failing_after_the_descriptor)
    monkeypatch.setattr(io, "open", open_failing_after_the_descriptor)
    book.write("new")
    with pytest.raises(MemoryError):
        book.save()
    monkeypatch.undo()
    try:
        os.fstat(others[0])                           # still open
    finally:
        os.close(others[0])
    assert saved_cells(book.filename) == {"A1": "old"}
    assert os.listdir(os.path.dirname(book.filename)) == ["out.xlsx"]
