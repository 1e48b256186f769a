// Excel.save: the workbook written through a temporary file beside the target and
// renamed over it, or in place where no new file can be made.
#include "excel/libraries.hpp"

namespace excel {

namespace {

using namespace pybind11::literals;
using pyutil::truth;

// Whether `e`, raised making a new file in a folder, says that the folder takes none: no
// write access, a read-only or full file system, no such folder. Only then is the target
// written in place; any other error (too many open files, for one) is the save's own.
bool takes_no_new_file(const py::error_already_set& e) {
    if (!e.matches(PyExc_OSError)) return false;
    py::object codes = py::module_::import("errno");
    py::object code = e.value().attr("errno");
    for (const char* name : {"EACCES", "EPERM", "EROFS", "ENOSPC", "EDQUOT", "ENOENT", "ENOTDIR"}) {
        if (pyutil::has_attr(codes, name) && pyutil::equals(code, codes.attr(name))) return true;
    }
    return false;
}

// The target's folder, opened so that the temporary file is made, renamed and removed
// relative to it: its path's length then never matters, only the temporary's own name.
// A folder that may not be listed but takes new files is opened for its path alone where
// the system can. None when the folder takes no new file.
py::object open_folder(py::handle os, py::handle dir) {
    try {
        return os.attr("open")(dir, os.attr("O_RDONLY") | os.attr("O_DIRECTORY"));
    } catch (py::error_already_set& e) {
        bool path_only = e.matches(PyExc_PermissionError) && pyutil::has_attr(os, "O_PATH");
        if (!path_only) {
            if (takes_no_new_file(e)) return py::none();
            throw;
        }
    }
    try {
        return os.attr("open")(dir, os.attr("O_PATH") | os.attr("O_DIRECTORY"));
    } catch (py::error_already_set& e) {
        if (takes_no_new_file(e)) return py::none();
        throw;
    }
}

// Makes the rename in `folder` durable; a folder that cannot be synced (some file systems
// refuse, and one opened for its path alone cannot be) is left as it is: the workbook
// itself is already on disk.
void sync_folder(py::handle os, py::handle folder) {
    try {
        os.attr("fsync")(folder);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
    }
}

// Writes the workbook to a new file in `folder`, then renames that over `name`; false,
// having made nothing, when the folder takes no new file.
bool save_beside(py::handle os, py::handle workbook, py::handle folder, py::handle name, py::handle mode) {
    py::object flags = os.attr("O_WRONLY") | os.attr("O_CREAT") | os.attr("O_EXCL");
    py::object temp = py::none();
    py::object fd = py::none();
    for (int attempt = 0; attempt < 100 && temp.is_none(); ++attempt) {
        // A short name of its own, whatever the target's, so that every name the file
        // system takes for the target can be saved through a temporary file.
        py::object candidate = py::str(".corvane-save-{}.tmp").format(os.attr("urandom")(6).attr("hex")());
        try {
            // Mode 0o666 lets the umask decide, as for any new file.
            fd = os.attr("open")(candidate, flags, 0666, "dir_fd"_a = folder);
            temp = candidate;
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_FileExistsError)) continue;
            if (takes_no_new_file(e)) return false;
            throw;
        }
    }
    if (temp.is_none()) return false;  // a hundred names taken: no new file to be had here
    try {
        // The workbook goes through the descriptor made above, never through the name
        // again, which someone else could have replaced (by a link, for one) meanwhile;
        // it is on disk before it takes the target's name.
        py::object file;
        try {
            file = os.attr("fdopen")(fd, "wb");
        } catch (py::error_already_set&) {
            os.attr("close")(fd);
            throw;
        }
        try {
            if (!mode.is_none()) os.attr("fchmod")(fd, mode);
            workbook.attr("save")(file);
            file.attr("flush")();
            os.attr("fsync")(fd);
        } catch (py::error_already_set& e) {
            release_failed_io(e);  // the library's half-written archive on this file
            file.attr("close")();
            throw;
        }
        file.attr("close")();
        os.attr("replace")(temp, name, "src_dir_fd"_a = folder, "dst_dir_fd"_a = folder);
    } catch (py::error_already_set&) {
        // The save's own error goes on; a temporary file that cannot be removed stays.
        try {
            os.attr("remove")(temp, "dir_fd"_a = folder);
        } catch (py::error_already_set&) {
        }
        throw;
    }
    sync_folder(os, folder);
    return true;
}

// Saving writes a temporary file beside the target and renames it over the target, so
// a save that fails halfway leaves the previous file as it was and no partial file.
// Where that cannot be done the workbook is written to the target directly.
void save_replacing(py::object workbook, py::object target) {
    py::object os = global("os");
    py::object ospath = os.attr("path");
    py::object path = ospath.attr("realpath")(os.attr("fsdecode")(target));  // write through a link

    py::object mode = py::none();
    py::object info = py::none();
    try {
        info = os.attr("stat")(path);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_FileNotFoundError)) throw;
    }
    if (!info.is_none()) {
        py::object stat = py::module_::import("stat");
        // A file shared through other links or owned by someone else keeps its identity
        // only when written in place.
        bool in_place = !truth(stat.attr("S_ISREG")(info.attr("st_mode"))) ||
                        pyutil::index_value(info.attr("st_nlink")) > 1 ||
                        pyutil::index_value(info.attr("st_uid")) != pyutil::index_value(os.attr("geteuid")());
        if (in_place) {
            workbook.attr("save")(target);
            return;
        }
        mode = stat.attr("S_IMODE")(info.attr("st_mode"));
    }

    py::object folder = open_folder(os, ospath.attr("dirname")(path));
    bool saved = false;
    if (!folder.is_none()) {
        try {
            saved = save_beside(os, workbook, folder, ospath.attr("basename")(path), mode);
        } catch (...) {
            os.attr("close")(folder);
            throw;
        }
        os.attr("close")(folder);
    }
    if (!saved) workbook.attr("save")(target);  // a folder that takes no new file
}

py::object save(py::object self, py::object filename) {
    if (truth(filename)) self.attr("filename") = filename;
    py::object target = self.attr("filename");
    if (!truth(target)) pyutil::raise(PyExc_OSError, "incorrect filename");
    py::object workbook = self.attr("workbook");
    py::object os = global("os");
    py::object path_types = py::make_tuple(py::type::of(py::str()), py::type::of(py::bytes()), os.attr("PathLike"));
    if (pyutil::is_instance(target, path_types))
        save_replacing(workbook, target);
    else
        workbook.attr("save")(target);  // a stream: the library writes into it
    return py::none();
}

}  // namespace

void define_save(pyutil::Definitions& defs) {
    py::handle none = Py_None;
    defs.method("Excel.save", {"self", {"filename", none}}, &save);
}

}  // namespace excel
