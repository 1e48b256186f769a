// Excel.save: the workbook goes into a new file beside the target, which is given the
// earlier file's group, extended attributes (its ACL among them) and mode before the
// workbook is written into it, is synced, and is then renamed over the target. A save
// that fails leaves the earlier file as it was and nothing beside it; a save changes what
// the file holds and nothing else. Where no new file can stand in for the earlier one
// (other hard links, another owner, a group or ACL this process cannot give, a folder
// that takes no new file), the target is written in place, opened as open() opens it.
#include "excel/libraries.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace excel {

namespace {

using namespace pybind11::literals;
using pyutil::truth;

// The steps of a save that an OSError can end.
enum class Step {
    open_folder,      // the target's folder, or the folder a link points into
    read_link,        // whether the name is a link
    make_file,        // the temporary file
    list_attributes,  // the names of the earlier file's extended attributes
    copy_attribute,   // one extended attribute, read from the earlier file or set on the new one
    give_access,      // the earlier file's group or ACL, given to the new file
};

// What the save does after such an error: another temporary name, go on as if the step
// had nothing to do, write the target in place, or fail with the error.
enum class Then { retry, go_on, in_place, fail };

// The one place where an errno chooses the save's way.
Then after(Step step, long long code) {
    switch (code) {
    // Another file holds the random name: another name will do.
    case EEXIST:
        return step == Step::make_file ? Then::retry : Then::fail;
    // Refused to the process: no new file there, nor that group or ACL: open() decides in place (attributes: left off).
    case EACCES:
    case EPERM:
        if (step == Step::copy_attribute) return Then::go_on;
        return step == Step::list_attributes ? Then::fail : Then::in_place;
    // A read-only file system takes no new file, and there open() refuses the target before truncating it.
    case EROFS:
        return step == Step::make_file ? Then::in_place : Then::fail;
    // Not a link, or an attribute the file system does not keep: nothing to follow or copy; an ACL refused: in place.
    case EINVAL:
    case ENOTSUP:
#ifdef ENODATA
    case ENODATA:
#endif
        if (step == Step::give_access) return Then::in_place;
        return step == Step::make_file || step == Step::open_folder ? Then::fail : Then::go_on;
    // A link to nothing yet names a new file; anywhere else there is no folder to save into.
    case ENOENT:
        return step == Step::read_link ? Then::go_on : Then::fail;
    // A full disk or inode table, a quota, too many files open, a long name: in place truncates the only good copy.
    default:
        return Then::fail;
    }
}

Then after(Step step, const py::error_already_set& e) {
    if (!e.matches(PyExc_OSError)) return Then::fail;  // a MemoryError, say: the save's own error
    py::object code = e.value().attr("errno");
    return PyLong_Check(code.ptr()) ? after(step, pyutil::index_value(code)) : Then::fail;
}

// A name open() takes for a file of its own: "", "." and ".." (a trailing slash, a
// folder) are left to open() itself, in place, which refuses them as it refuses them.
bool plain_name(py::handle name) {
    return truth(name) && !pyutil::equals(name, py::str(".")) && !pyutil::equals(name, py::str(".."));
}

// The folder the save works in, open: every name the save reads, makes, renames or
// removes is relative to it, so a path's length never matters, only a name's. The save's
// own descriptor, closed however the save ends.
class Folder {
public:
    explicit Folder(py::object os) : os_(std::move(os)) {}
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() { close(); }

    py::handle fd() const { return fd_; }

    // Opens `path` relative to the folder open now (at first the working directory, as
    // open() takes a relative name) and works there from then on. A folder that may not
    // be listed but takes new files is opened for its path alone where the system can.
    // False when the target is to be written in place.
    bool open(py::handle path) {
        py::object opened = open_as(path, os_.attr("O_RDONLY"));
        if (opened.is_none()) return false;
        close();
        fd_ = opened;
        if (where_.is_none())
            where_ = py::reinterpret_borrow<py::object>(path);
        else
            where_ = os_.attr("path").attr("join")(where_, path);
        return true;
    }

    // A path to `name` in the folder for the calls that take no folder descriptor: through
    // /proc/self/fd, short and pinned to this folder; else the folder's path as opened.
    py::object path_of(py::handle name) const {
        if (truth(os_.attr("path").attr("isdir")("/proc/self/fd")))
            return py::str("/proc/self/fd/{}/{}").format(fd_, name);
        return os_.attr("path").attr("join")(where_, name);
    }

    void close() noexcept {
        if (fd_.is_none()) return;
        py::object fd = std::move(fd_);
        fd_ = py::none();
        try {
            os_.attr("close")(fd);
        } catch (...) {  // a folder descriptor that fails to close holds no data
        }
    }

private:
    py::object open_as(py::handle path, py::object access) {
        py::object flags = access | os_.attr("O_DIRECTORY");
        try {
            return os_.attr("open")(path, flags, "dir_fd"_a = fd_);
        } catch (py::error_already_set& e) {
            bool path_only = e.matches(PyExc_PermissionError) && pyutil::has_attr(os_, "O_PATH") &&
                             !pyutil::equals(access, os_.attr("O_PATH"));
            if (path_only) return open_as(path, os_.attr("O_PATH"));
            if (after(Step::open_folder, e) == Then::in_place) return py::none();
            throw;
        }
    }

    py::object os_;
    py::object fd_ = py::none();
    py::object where_ = py::none();
};

// Finds the file the target names, following its links from the folder open in
// `folder` as open() follows them, without a full path at any step; `name` is left as
// its name in `folder` (it may not exist yet). False when the target is to be written in
// place: a name open() takes otherwise, no access, more links than the system follows.
bool find_file(py::handle os, Folder& folder, py::handle target, py::object& name) {
    py::object split = os.attr("path").attr("split");
    auto parts = pyutil::unpack<2>(split(os.attr("fsdecode")(target)));
    name = parts[1];
    if (!plain_name(name) || !folder.open(truth(parts[0]) ? parts[0] : py::str("."))) return false;
    for (int links = 0;; ++links) {
        py::object text;
        try {
            text = os.attr("readlink")(name, "dir_fd"_a = folder.fd());
        } catch (py::error_already_set& e) {
            Then then = after(Step::read_link, e);
            if (then == Then::go_on) return true;  // not a link, or the name of a new file
            if (then == Then::in_place) return false;
            throw;
        }
        if (links == 40) return false;  // the system's own limit: open() raises ELOOP
        parts = pyutil::unpack<2>(split(text));
        name = parts[1];
        if (!plain_name(name)) return false;
        if (truth(parts[0]) && !folder.open(parts[0])) return false;  // an absolute text opens as given
    }
}

// The earlier file's lstat, or None when there is none.
py::object stat_of(py::handle os, const Folder& folder, py::handle name) {
    try {
        return os.attr("stat")(name, "dir_fd"_a = folder.fd(), "follow_symlinks"_a = false);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_FileNotFoundError)) return py::none();
        throw;
    }
}

// A file shared through other links, owned by someone else or not a regular file keeps
// what it is only when written in place.
bool keeps_itself_in_place(py::handle os, py::handle info) {
    py::object stat = py::module_::import("stat");
    return !truth(stat.attr("S_ISREG")(info.attr("st_mode"))) || pyutil::index_value(info.attr("st_nlink")) > 1 ||
           !pyutil::equals(info.attr("st_uid"), os.attr("geteuid")());
}

// A file the process may not write is refused as open(target, "wb") refuses it, before
// anything is made: the rename would otherwise replace it although the folder, not the
// file, grants that. The errno is the system's own answer (a read-only file system gives
// EROFS), so the exception class follows it as open()'s does.
void refuse_unwritable(py::handle os, const Folder& folder, py::handle name, py::handle target) {
    try {
        if (truth(os.attr("access")(name, os.attr("W_OK"), "dir_fd"_a = folder.fd(), "effective_ids"_a = true)))
            return;
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_NotImplementedError)) return;  // a system without these checks: open() as ever
        throw;
    }
    long long code = EACCES;  // also where the system itself says yes (os.access replaced)
#ifdef AT_EACCESS
    py::bytes encoded = os.attr("fsencode")(name);
    int fd = static_cast<int>(pyutil::index_value(folder.fd()));
    if (faccessat(fd, PyBytes_AS_STRING(encoded.ptr()), W_OK, AT_EACCESS) != 0) code = errno;
#endif
    py::object error = py::handle(PyExc_OSError)(code, os.attr("strerror")(code), target);
    pyutil::raise_with(py::type::of(error), error);
}

// What the new file takes from the earlier one before the workbook goes into it.
struct Access {
    py::object mode = py::none(), gid = py::none();
    py::list attributes;  // (name, value) of its extended attributes, its ACL among them
    bool has_acl = false;
    bool known = false;   // false for a new file: open() would make it as the folder says
};

const char* const acl_name = "system.posix_acl_access";

// The names of a file's extended attributes, of the earlier file by its path (not
// following a link, as the calls take no folder descriptor) or of the new one by its
// descriptor; none where the file system keeps none.
py::object attribute_names(py::handle os, py::handle file, bool by_path) {
    try {
        if (by_path) return os.attr("listxattr")(file, "follow_symlinks"_a = false);
        return os.attr("listxattr")(file);
    } catch (py::error_already_set& e) {
        if (after(Step::list_attributes, e) == Then::go_on) return py::list();
        throw;
    }
}

// The earlier file's group, mode and extended attributes, as shutil.copystat reads them,
// read before anything is made so that a failure here leaves nothing behind.
Access access_of(py::handle os, const Folder& folder, py::handle name, py::handle info) {
    Access access;
    access.known = true;
    access.mode = py::module_::import("stat").attr("S_IMODE")(info.attr("st_mode"));
    access.gid = info.attr("st_gid");
    if (!pyutil::has_attr(os, "listxattr")) return access;
    py::object path = folder.path_of(name);
    for (py::handle attribute : attribute_names(os, path, true)) {
        try {
            py::object value = os.attr("getxattr")(path, attribute, "follow_symlinks"_a = false);
            access.attributes.append(py::make_tuple(attribute, value));
            access.has_acl = access.has_acl || pyutil::equals(attribute, py::str(acl_name));
        } catch (py::error_already_set& e) {
            if (after(Step::copy_attribute, e) != Then::go_on) throw;
        }
    }
    return access;
}

// Calls `call` for a step of giving access; false when the target is to be written in place.
template <typename Call>
bool give(Step step, Call&& call) {
    try {
        call();
        return true;
    } catch (py::error_already_set& e) {
        Then then = after(step, e);
        if (then == Then::go_on) return true;
        if (then == Then::in_place) return false;
        throw;
    }
}

// Gives the new file `fd` what the earlier one had: the group, the extended attributes
// and ACL, no ACL where it had none (a folder's default ACL gives one), then the mode,
// last as a group change clears set-id bits and an ACL sets the group bits. All of it
// before the workbook is written, so the content never sits in a file more open than
// the earlier one. False when the group or ACL cannot be given: then in place.
bool give_access(py::handle os, py::handle fd, const Access& old) {
    if (!old.known) return true;
    if (!pyutil::equals(os.attr("fstat")(fd).attr("st_gid"), old.gid) &&
        !give(Step::give_access, [&] { os.attr("fchown")(fd, -1, old.gid); }))
        return false;
    if (pyutil::has_attr(os, "listxattr")) {
        py::str acl(acl_name);
        for (py::handle attribute : old.attributes) {
            py::object attribute_name = pyutil::item(attribute, 0);
            Step step = pyutil::equals(attribute_name, acl) ? Step::give_access : Step::copy_attribute;
            if (!give(step, [&] { os.attr("setxattr")(fd, attribute_name, pyutil::item(attribute, 1)); }))
                return false;
        }
        if (!old.has_acl && pyutil::contains(attribute_names(os, fd, false), acl) &&
            !give(Step::give_access, [&] { os.attr("removexattr")(fd, acl); }))
            return false;
    }
    os.attr("fchmod")(fd, old.mode);
    return true;
}

// Removes the save's temporary name; a failure here must not hide the save's own error.
void remove_quietly(py::handle os, const Folder& folder, py::handle temp) {
    try {
        os.attr("remove")(temp, "dir_fd"_a = folder.fd());
    } catch (py::error_already_set&) {
    }
}

// Makes the temporary file in the folder, as a file object of the module's `open` that
// owns its descriptor from the moment the opener hands it over: only that object ever
// closes it. False when the folder takes no new file.
bool make_file(py::handle os, const Folder& folder, py::object& file, py::object& temp) {
    // os.open looked up now, so a replacement is the one used; 0o666 lets the umask decide.
    py::object opener = py::module_::import("functools")
                            .attr("partial")(os.attr("open"), "mode"_a = 0666, "dir_fd"_a = folder.fd());
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A short name of its own, whatever the target's, so that every name the file
        // system takes for the target can be saved through a temporary file.
        py::object candidate = py::str(".corvane-save-{}.tmp").format(os.attr("urandom")(6).attr("hex")());
        try {
            file = global("open")(candidate, "xb", "opener"_a = opener);
            temp = candidate;
            return true;
        } catch (py::error_already_set& e) {
            Then then = after(Step::make_file, e);
            if (then == Then::retry) continue;  // someone else's file: left alone
            remove_quietly(os, folder, candidate);  // what the opener made before the failure
            if (then == Then::in_place) return false;
            throw;
        }
    }
    return false;  // a hundred names taken: no new file to be had here
}

// Makes the rename in `folder` durable; a folder that cannot be synced (some file systems
// refuse, and one opened for its path alone cannot be) is left as it is: the workbook
// itself is already on disk.
void sync_folder(py::handle os, const Folder& folder) {
    try {
        os.attr("fsync")(folder.fd());
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
    }
}

// Writes the workbook into `file` and closes it; `synced`, the file goes to disk first.
// On a failure the library's half-written archive on this file is released and the file
// closed.
void write_into(py::handle os, py::handle workbook, py::handle file, bool synced) {
    try {
        workbook.attr("save")(file);
        if (synced) {
            file.attr("flush")();
            os.attr("fsync")(file.attr("fileno")());
        }
    } catch (py::error_already_set& e) {
        release_failed_io(e);
        file.attr("close")();
        throw;
    }
    file.attr("close")();
}

// Writes the workbook to a new file in `folder`, then renames that over `name`; false,
// having left nothing behind, when the target is to be written in place.
bool save_beside(py::handle os, py::handle workbook, const Folder& folder, py::handle name, py::handle target) {
    Access access;
    py::object info = stat_of(os, folder, name);
    if (!info.is_none()) {
        if (keeps_itself_in_place(os, info)) return false;
        refuse_unwritable(os, folder, name, target);
        access = access_of(os, folder, name, info);
    }
    py::object file, temp;
    if (!make_file(os, folder, file, temp)) return false;
    try {
        // The workbook goes through the file made above, never through the name again,
        // which someone else could have replaced (by a link, for one) meanwhile; it is
        // on disk before it takes the target's name.
        if (!give_access(os, file.attr("fileno")(), access)) {
            file.attr("close")();
            remove_quietly(os, folder, temp);
            return false;
        }
        write_into(os, workbook, file, true);
        os.attr("replace")(temp, name, "src_dir_fd"_a = folder.fd(), "dst_dir_fd"_a = folder.fd());
    } catch (py::error_already_set&) {
        // The save's own error goes on: the file closed (a second close does nothing) and
        // its name removed.
        try {
            file.attr("close")();
        } catch (py::error_already_set&) {
        }
        remove_quietly(os, folder, temp);
        throw;
    }
    sync_folder(os, folder);
    return true;
}

// The workbook written into the target itself, opened by the module's `open` as a caller
// would open it: open() decides what the name means and whether the process may write it.
void save_in_place(py::handle os, py::handle workbook, py::handle target) {
    write_into(os, workbook, global("open")(target, "wb"), false);
}

void save_to(py::handle os, py::handle workbook, py::handle target) {
    {
        Folder folder(py::reinterpret_borrow<py::object>(os));
        py::object name;
        if (find_file(os, folder, target, name) && save_beside(os, workbook, folder, name, target)) return;
    }
    save_in_place(os, workbook, target);
}

py::object save(py::object self, py::object filename) {
    if (truth(filename)) self.attr("filename") = filename;
    py::object target = self.attr("filename");
    if (!truth(target)) pyutil::raise(PyExc_OSError, "incorrect filename");
    py::object workbook = self.attr("workbook");
    py::object os = global("os");
    py::object path_types = py::make_tuple(py::type::of(py::str()), py::type::of(py::bytes()), os.attr("PathLike"));
    if (pyutil::is_instance(target, path_types))
        save_to(os, workbook, target);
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
