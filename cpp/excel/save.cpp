// Excel.save: the workbook goes into a new file beside the target, which is made its
// owner's alone, given the earlier file's group, extended attributes (its ACL among them)
// and mode before the workbook is written into it, is synced, and is then renamed over
// the target. A save that fails leaves the earlier file as it was and nothing beside it;
// a save changes what the file holds and nothing else. Where no new file can stand in for
// the earlier one (other hard links, another owner, a group, ACL or attribute this process
// cannot read or give, a mounted file, a folder that takes no new file), the target is
// written in place, opened as open() opens it. Errors name the target as open()'s do.
#include "excel/libraries.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace excel {

namespace {

using namespace pybind11::literals;
using pyutil::truth;

// The steps of a save that an OSError can end.
enum class Step {
    open_folder,      // the target's folder, or the folder a link points into
    read_link,        // whether the name is a link
    look_up,          // the earlier file's status
    list_attributes,  // the names of a file's extended attributes
    read_attribute,   // the value of one of the earlier file's extended attributes
    make_file,        // the temporary file
    give_access,      // the earlier file's group or ACL, given to the new file
    set_attribute,    // one of its other extended attributes, set on the new file
    rename,           // the new file renamed over the target
};

// What the save does after such an error: another temporary name, go on as if the step
// had nothing to do, write the target in place, or fail with the error.
enum class Then { retry, go_on, in_place, fail };

// The errnos a save tells apart.
struct Outcomes {
    Then taken;        // EEXIST: another file holds the name
    Then refused;      // EACCES, EPERM: not permitted to this process
    Then read_only;    // EROFS
    Then unsupported;  // EINVAL, ENOTSUP: not a link; not an attribute this file system keeps or takes
    Then absent;       // ENODATA: no such attribute
    Then missing;      // ENOENT
    Then busy;         // EBUSY: a mount point, which no rename replaces
    Then other;        // a full disk or inode table, a quota, too many files open, a long name...
};

// The one place where an errno chooses the save's way, a row for each step with every
// outcome spelled out: a new step has none until it is given one (-Wswitch), nor a row
// that lacks an outcome (-Wmissing-field-initializers). In place, open() decides on
// the target as a caller's open() does; it is never taken where a file could not be made
// for want of room, since truncating the target then would lose the only good copy.
Outcomes outcomes(Step step) {
    constexpr Then retry = Then::retry, go_on = Then::go_on, in_place = Then::in_place, fail = Then::fail;
    switch (step) {
    //                                   taken  refused   read-only unsupported absent missing busy      other
    case Step::open_folder:     return {fail,  in_place, fail,     fail,       fail,  fail,   fail,     fail};
    // a link to nothing yet names a new file
    case Step::read_link:       return {fail,  in_place, fail,     go_on,      fail,  go_on,  fail,     fail};
    case Step::look_up:         return {fail,  fail,     fail,     fail,       fail,  go_on,  fail,     fail};
    // attributes not seen can't be kept: in place, the earlier file keeps them
    case Step::list_attributes: return {fail,  in_place, fail,     go_on,      go_on, fail,   fail,     fail};
    // an attribute gone since it was listed has nothing to keep
    case Step::read_attribute:  return {fail,  in_place, fail,     in_place,   go_on, fail,   fail,     fail};
    // a folder that takes no new file
    case Step::make_file:       return {retry, in_place, in_place, fail,       fail,  fail,   fail,     fail};
    // a default ACL already gone is no ACL
    case Step::give_access:     return {fail,  in_place, fail,     in_place,   go_on, fail,   fail,     fail};
    case Step::set_attribute:   return {fail,  in_place, fail,     in_place,   fail,  fail,   fail,     fail};
    // a mounted file, or one that refuses to be replaced (immutable, say)
    case Step::rename:          return {fail,  in_place, fail,     fail,       fail,  fail,   in_place, fail};
    }
    return {fail, fail, fail, fail, fail, fail, fail, fail};
}

Then after(Step step, long long code) {
    Outcomes then = outcomes(step);
    switch (code) {
    case EEXIST: return then.taken;
    case EACCES:
    case EPERM: return then.refused;
    case EROFS: return then.read_only;
    case EINVAL:
    case ENOTSUP:
#if defined(EOPNOTSUPP) && EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
        return then.unsupported;
#ifdef ENODATA
    case ENODATA: return then.absent;
#endif
    case ENOENT: return then.missing;
    case EBUSY: return then.busy;
    default: return then.other;
    }
}

Then after(Step step, const py::error_already_set& e) {
    if (!e.matches(PyExc_OSError)) return Then::fail;  // a MemoryError, say: the save's own error
    py::object code = e.value().attr("errno");
    return PyLong_Check(code.ptr()) ? after(step, pyutil::index_value(code)) : Then::fail;
}

// Calls `call` for `step`: true when it went through or the error says go on, false
// when the target is to be written in place; any other error goes on.
template <typename Call>
bool attempt(Step step, Call&& call) {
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

// Runs one of the save's own steps (not the library's writing of the workbook): an
// OSError it raises names the target as the caller gave it, as open()'s does, rather than
// the folder, the link or the temporary name the step worked on. Class and errno stay.
template <typename Steps>
auto naming(py::handle shown, Steps&& steps) -> decltype(steps()) {
    try {
        return steps();
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_OSError)) {
            e.value().attr("filename") = shown;
            e.value().attr("filename2") = py::none();
        }
        throw;
    }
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
        py::object text = py::none();
        if (!attempt(Step::read_link, [&] { text = os.attr("readlink")(name, "dir_fd"_a = folder.fd()); }))
            return false;
        if (text.is_none()) return true;  // not a link, or the name of a new file
        if (links == 40) return false;  // the system's own limit: open() raises ELOOP
        parts = pyutil::unpack<2>(split(text));
        name = parts[1];
        if (!plain_name(name)) return false;
        if (truth(parts[0]) && !folder.open(parts[0])) return false;  // an absolute text opens as given
    }
}

// The earlier file's lstat, or None when there is none.
py::object stat_of(py::handle os, const Folder& folder, py::handle name) {
    py::object info = py::none();
    attempt(Step::look_up, [&] {
        info = os.attr("stat")(name, "dir_fd"_a = folder.fd(), "follow_symlinks"_a = false);
    });
    return info;
}

// A file shared through other links, owned by someone else or not a regular file keeps
// what it is only when written in place.
bool keeps_itself_in_place(py::handle os, py::handle info) {
    py::object stat = py::module_::import("stat");
    return !truth(stat.attr("S_ISREG")(info.attr("st_mode"))) || pyutil::index_value(info.attr("st_nlink")) > 1 ||
           !pyutil::equals(info.attr("st_uid"), os.attr("geteuid")());
}

// A file mounted over the name (a container's single mounted file, say) is not the
// folder's to replace: a rename over it fails, open() writes into it. Where the system
// cannot tell, the rename's EBUSY says so later.
bool mount_point(py::handle os, const Folder& folder, py::handle name) {
#if defined(STATX_ATTR_MOUNT_ROOT)
    py::bytes encoded = os.attr("fsencode")(name);
    int fd = static_cast<int>(pyutil::index_value(folder.fd()));
    struct statx info;
    if (statx(fd, PyBytes_AS_STRING(encoded.ptr()), AT_SYMLINK_NOFOLLOW, 0, &info) != 0) return false;
    return (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT);
#else
    (void)os, (void)folder, (void)name;
    return false;
#endif
}

// A file the process may not write is refused as open(target, "wb") refuses it, before
// anything is made: the rename would otherwise replace it although the folder, not the
// file, grants that. The errno is the system's own answer (a read-only file system gives
// EROFS), so the exception class follows it as open()'s does.
void refuse_unwritable(py::handle os, const Folder& folder, py::handle name, py::handle shown) {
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
    py::object error = py::handle(PyExc_OSError)(code, os.attr("strerror")(code), shown);
    pyutil::raise_with(py::type::of(error), error);
}

// What the new file takes from the earlier one before the workbook goes into it.
struct Access {
    py::object mode = py::none(), gid = py::none();
    py::dict attributes;  // its extended attributes by name, its ACL among them
    // Whether there is an earlier file: a new one gets none of this, open() would make
    // it as the folder says.
    bool known() const { return !mode.is_none(); }

    // The permission bits the new file is made with: its owner's alone while the earlier
    // file's access is still to be given; for a new target the bits open() gives a new
    // file (0o666 under the umask or a folder's default ACL), which the saved workbook
    // gets all the same, so the file lets in no one who could not open the saved one.
    int made_with() const { return known() ? 0600 : 0666; }
};

const char* const acl_name = "system.posix_acl_access";

// The names of a file's extended attributes, of the earlier file by its path (not
// following a link, as the calls take no folder descriptor) or of the new one by its
// descriptor; none where the file system keeps none. False when the target is to be
// written in place.
bool attribute_names(py::handle os, py::handle file, bool by_path, py::object& names) {
    names = py::list();
    return attempt(Step::list_attributes, [&] {
        names = by_path ? os.attr("listxattr")(file, "follow_symlinks"_a = false) : os.attr("listxattr")(file);
    });
}

// The earlier file's group, mode and extended attributes, as shutil.copystat reads them,
// read before anything is made so that a failure here leaves nothing behind. False when
// the target is to be written in place: an attribute the process sees but may not read
// would be lost with the earlier file.
bool access_of(py::handle os, const Folder& folder, py::handle name, py::handle info, Access& access) {
    access.mode = py::module_::import("stat").attr("S_IMODE")(info.attr("st_mode"));
    access.gid = info.attr("st_gid");
    if (!pyutil::has_attr(os, "listxattr")) return true;
    py::object path = folder.path_of(name), names;
    if (!attribute_names(os, path, true, names)) return false;
    for (py::handle attribute : names) {
        bool read = attempt(Step::read_attribute, [&] {
            access.attributes[attribute] = os.attr("getxattr")(path, attribute, "follow_symlinks"_a = false);
        });
        if (!read) return false;
    }
    return true;
}

// Whether the new file `fd` holds the attribute `name` with `value` already; where it
// cannot be read, it is set all the same.
bool holds(py::handle os, py::handle fd, py::handle name, py::handle value) {
    try {
        return pyutil::equals(os.attr("getxattr")(fd, name), value);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        return false;
    }
}

// Gives the new file `fd` what the earlier one had: the group, the extended attributes
// and ACL, no ACL where it had none (a folder's default ACL gives one), then the mode,
// last as a group change clears set-id bits and an ACL sets the group bits. An attribute
// the new file already holds with the same value (a label the system gives every new
// file) is left as it is. All of it before the workbook is written, and the file was made
// its owner's alone, so the content never sits in a file more open than the earlier one.
// False when something cannot be given: then in place.
bool give_access(py::handle os, py::handle fd, const Access& old) {
    if (!old.known()) return true;
    if (!pyutil::equals(os.attr("fstat")(fd).attr("st_gid"), old.gid) &&
        !attempt(Step::give_access, [&] { os.attr("fchown")(fd, -1, old.gid); }))
        return false;
    if (pyutil::has_attr(os, "listxattr")) {
        py::object held;
        if (!attribute_names(os, fd, false, held)) return false;
        py::str acl(acl_name);
        for (auto attribute : old.attributes) {
            py::handle name = attribute.first, value = attribute.second;
            if (pyutil::contains(held, name) && holds(os, fd, name, value)) continue;
            Step step = pyutil::equals(name, acl) ? Step::give_access : Step::set_attribute;
            if (!attempt(step, [&] { os.attr("setxattr")(fd, name, value); })) return false;
        }
        if (!pyutil::contains(old.attributes, acl) && pyutil::contains(held, acl) &&
            !attempt(Step::give_access, [&] { os.attr("removexattr")(fd, acl); }))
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

// Closes the temporary file and removes its name, leaving nothing beside the target; a
// failure here must not hide the save's own error (a second close does nothing).
void discard(py::handle os, const Folder& folder, py::handle file, py::handle temp) {
    try {
        file.attr("close")();
    } catch (py::error_already_set&) {
    }
    remove_quietly(os, folder, temp);
}

// Makes the temporary file in the folder with the permission bits `mode`, as a file
// object of the module's `open` that owns its descriptor from the moment the opener hands
// it over: only that object ever closes it. False when the folder takes no new file.
bool make_file(py::handle os, const Folder& folder, int mode, py::object& file, py::object& temp) {
    // os.open looked up now, so a replacement is the one used
    py::object opener = py::module_::import("functools")
                            .attr("partial")(os.attr("open"), "mode"_a = mode, "dir_fd"_a = folder.fd());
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

// Makes the new file beside the target, `name` in `folder`, and gives it the earlier
// file's access. While an earlier file exists the new one is made its owner's alone
// (0o600, whatever the umask or a folder's default ACL would give) and gets the earlier
// one's group, ACL, attributes and mode before any byte of the workbook goes into it, so
// no one who may not open the earlier file can open the new one at any moment; a new
// target is made as open() makes it. False, having left nothing behind, when the target
// is to be written in place.
bool make_beside(py::handle os, const Folder& folder, py::handle name, py::handle shown, py::object& file,
                 py::object& temp) {
    Access access;
    py::object info = stat_of(os, folder, name);
    if (!info.is_none()) {
        if (keeps_itself_in_place(os, info)) return false;
        refuse_unwritable(os, folder, name, shown);
        if (mount_point(os, folder, name) || !access_of(os, folder, name, info, access)) return false;
    }
    if (!make_file(os, folder, access.made_with(), file, temp)) return false;
    bool given;
    try {
        given = give_access(os, file.attr("fileno")(), access);
    } catch (py::error_already_set&) {
        discard(os, folder, file, temp);
        throw;
    }
    if (!given) discard(os, folder, file, temp);
    return given;
}

// Writes the workbook to a new file in `folder`, then renames that over `name`; false,
// having left nothing behind, when the target is to be written in place. The workbook
// goes through the file made, never through the name again, which someone else could
// have replaced (by a link, for one) meanwhile; it is on disk before it takes the
// target's name.
bool save_beside(py::handle os, py::handle workbook, const Folder& folder, py::handle name, py::handle shown) {
    py::object file, temp;
    if (!naming(shown, [&] { return make_beside(os, folder, name, shown, file, temp); })) return false;
    bool replaced;
    try {
        write_into(os, workbook, file, true);  // the library's errors go on as they are
        replaced = naming(shown, [&] {
            return attempt(Step::rename, [&] {
                os.attr("replace")(temp, name, "src_dir_fd"_a = folder.fd(), "dst_dir_fd"_a = folder.fd());
            });
        });
    } catch (py::error_already_set&) {
        discard(os, folder, file, temp);
        throw;
    }
    if (!replaced) {
        remove_quietly(os, folder, temp);
        return false;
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
    py::object shown = os.attr("fspath")(target);  // the name open(target) gives its errors
    {
        Folder folder(py::reinterpret_borrow<py::object>(os));
        py::object name;
        bool found = naming(shown, [&] { return find_file(os, folder, target, name); });
        if (found && save_beside(os, workbook, folder, name, shown)) return;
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
