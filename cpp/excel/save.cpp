// Excel.save: the workbook goes into a new file beside the target, which is made its
// owner's alone, given the earlier file's group, extended attributes (its ACL among them)
// and mode before the workbook is written into it (a new target's: the bits open() would
// give, once it is written), is synced, and is then renamed over
// the target. A save that fails leaves the earlier file as it was and nothing beside it;
// a save changes what the file holds and nothing else. Where no new file can stand in for
// the earlier one (other hard links, another owner, a group, ACL or attribute this process
// cannot read or give, a mounted or append-only file, a folder that takes no new file or
// lets none be renamed or removed), the target is written in place, opened as open()
// opens it. The library writes the workbook once per save: a rename refused once the new
// file holds it puts the new file's bytes in place. Errors name the target as open()'s do.
#include "excel/libraries.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace excel {

namespace {

using namespace pybind11::literals;
using pyutil::truth;

// The steps of a save that an OSError can end.
enum class Step {
    open_folder,      // the target's folder, or the folder a link points into, opened to be read
    reach_folder,     // the same folder opened for its path alone
    read_link,        // whether the name is a link
    look_up,          // the earlier file's status
    list_attributes,  // the names of a file's extended attributes
    read_attribute,   // the value of one of the earlier file's extended attributes
    folder_default,   // the folder's default ACL, for the bits open() gives a new file there
    make_file,        // the temporary file
    give_access,      // the earlier file's group or ACL, given to the new file
    set_attribute,    // one of its other extended attributes, set on the new file
    read_back,        // one of the new file's own attributes, read to see whether it holds a value already
    rename,           // the new file renamed over the target
    sync_folder,      // the folder, synced once the new file has the target's name
    sync_copy,        // the target, synced once the new file's bytes are written into it
};

// What the save does after such an error: the step again another way (another temporary
// name; the folder opened for its path alone), go on as if the step had nothing to do,
// write the target in place, or fail with the error.
enum class Then { retry, go_on, in_place, fail };

// The errnos a save tells apart.
struct Outcomes {
    Then taken;        // EEXIST: another file holds the name
    Then refused;      // EACCES, EPERM: not permitted to this process
    Then read_only;    // EROFS
    Then unsupported;  // EINVAL, ENOTSUP: not a link; not an attribute this file system keeps or takes; no sync
    Then absent;       // ENODATA: no such attribute
    Then missing;      // ENOENT
    Then busy;         // EBUSY: a mount point, which no rename replaces
    Then other;        // a full disk or inode table, a quota, too many files open, a long name...

    constexpr bool answers(Then then) const {
        return taken == then || refused == then || read_only == then || unsupported == then || absent == then ||
               missing == then || busy == then || other == then;
    }
};

// The one place where an errno chooses the save's way, a row for each step with every
// outcome spelled out: a new step has none until it is given one (-Wswitch), nor a row
// that lacks an outcome (-Wmissing-field-initializers). In place, open() decides on
// the target as a caller's open() does; it is never taken where a file could not be made
// for want of room, since truncating the target then would lose the only good copy. Each
// step reads its answer through one of three callers, which the compiler holds to the
// row: attempt (go on, in place or fail: its answer must be used), go_through (go on or
// fail) and, for the steps that may retry, `after` in a switch over every answer.
constexpr Outcomes outcomes(Step step) {
    constexpr Then retry = Then::retry, go_on = Then::go_on, in_place = Then::in_place, fail = Then::fail;
    switch (step) {
    //                                   taken  refused   read-only unsupported absent missing busy      other
    // a folder that may not be listed may still take new files: opened for its path alone
    case Step::open_folder:     return {fail,  retry,    fail,     fail,       fail,  fail,   fail,     fail};
    case Step::reach_folder:    return {fail,  in_place, fail,     fail,       fail,  fail,   fail,     fail};
    // a link to nothing yet names a new file
    case Step::read_link:       return {fail,  in_place, fail,     go_on,      fail,  go_on,  fail,     fail};
    // no earlier file: a new target
    case Step::look_up:         return {fail,  fail,     fail,     fail,       fail,  go_on,  fail,     fail};
    // attributes not seen can't be kept: in place, the earlier file keeps them
    case Step::list_attributes: return {fail,  in_place, fail,     go_on,      go_on, fail,   fail,     fail};
    // an attribute gone since it was listed has nothing to keep
    case Step::read_attribute:  return {fail,  in_place, fail,     in_place,   go_on, fail,   fail,     fail};
    // a folder without one, or on a file system that keeps none: the umask decides
    case Step::folder_default:  return {fail,  in_place, fail,     go_on,      go_on, fail,   fail,     fail};
    // a folder that takes no new file
    case Step::make_file:       return {retry, in_place, in_place, fail,       fail,  fail,   fail,     fail};
    // a default ACL already gone is no ACL
    case Step::give_access:     return {fail,  in_place, fail,     in_place,   go_on, fail,   fail,     fail};
    case Step::set_attribute:   return {fail,  in_place, fail,     in_place,   fail,  fail,   fail,     fail};
    // not known to hold it: it is set all the same, and setting it tells
    case Step::read_back:       return {go_on, go_on,    go_on,    go_on,      go_on, go_on,  go_on,    go_on};
    // a mounted file, or one that refuses to be replaced (immutable, say): its bytes go in place
    case Step::rename:          return {fail,  in_place, fail,     fail,       fail,  fail,   in_place, fail};
    // the workbook is on disk under its name already: a folder that some file systems
    // refuse to sync, or one opened for its path alone, is left as it is
    case Step::sync_folder:     return {go_on, go_on,    go_on,    go_on,      go_on, go_on,  go_on,    go_on};
    // a file that cannot be synced is left as it is
    case Step::sync_copy:       return {fail,  fail,     fail,     go_on,      fail,  fail,   fail,     fail};
    }
    return {fail, fail, fail, fail, fail, fail, fail, fail};
}

[[nodiscard]] Then after(Step step, long long code) {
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

[[nodiscard]] Then after(Step step, const py::error_already_set& e) {
    if (!e.matches(PyExc_OSError)) return Then::fail;  // a MemoryError, say: the save's own error
    py::object code = e.value().attr("errno");
    return PyLong_Check(code.ptr()) ? after(step, pyutil::index_value(code)) : Then::fail;
}

// Calls `call` for `step`, a step that may send the save in place: true when it went
// through or the error says go on, false when the target is to be written in place; any
// other error goes on.
template <Step step, typename Call>
[[nodiscard]] bool attempt(Call&& call) {
    static_assert(!outcomes(step).answers(Then::retry), "a step that may retry reads `after` itself");
    static_assert(outcomes(step).answers(Then::in_place), "a step that never goes in place: go_through");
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

// Calls `call` for `step`, whose errors either say go on or go on themselves.
template <Step step, typename Call>
void go_through(Call&& call) {
    static_assert(!outcomes(step).answers(Then::retry) && !outcomes(step).answers(Then::in_place),
                  "a step that may retry or go in place: its answer is read");
    try {
        call();
    } catch (py::error_already_set& e) {
        if (after(step, e) != Then::go_on) throw;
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

// Closes a file object; a failure here must not hide the save's own error or outcome.
void close_quietly(py::handle file) noexcept {
    try {
        file.attr("close")();
    } catch (...) {
    }
}

// A name open() takes for a file of its own: "", "." and ".." (a trailing slash, a
// folder) are left to open() itself, in place, which refuses them as it refuses them.
bool plain_name(py::handle name) {
    return truth(name) && !pyutil::equals(name, py::str(".")) && !pyutil::equals(name, py::str(".."));
}

// The statx attributes (STATX_ATTR_*) of `name` in the folder `fd`, or of the folder itself
// for "", not following a link; none where the system cannot tell (no statx, a file
// system that keeps none, any error), and the save's later steps find out then.
unsigned long long file_attributes(int fd, const char* name) {
#if defined(STATX_ATTR_MOUNT_ROOT) || defined(STATX_ATTR_APPEND)
    struct statx info;
    int flags = AT_SYMLINK_NOFOLLOW | (*name ? 0 : AT_EMPTY_PATH);
    if (statx(fd, name, flags, 0, &info) != 0) return 0;
    return info.stx_attributes;
#else
    (void)fd, (void)name;
    return 0;
#endif
}

#ifdef STATX_ATTR_APPEND
constexpr unsigned long long append_only = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
#else
constexpr unsigned long long append_only = 0;
#endif
#ifdef STATX_ATTR_MOUNT_ROOT
constexpr unsigned long long mount_root = STATX_ATTR_MOUNT_ROOT;
#else
constexpr unsigned long long mount_root = 0;
#endif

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
    // open() takes a relative name) and works there from then on. False when the target
    // is to be written in place.
    bool open(py::handle path) {
        py::object opened = open_as(path, false);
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
        return shown_path(name);
    }

    // `name` in the folder as the caller can find it: the folder's path as opened (from
    // the working directory the save began in), joined with the name.
    py::object shown_path(py::handle name) const { return os_.attr("path").attr("join")(where_, name); }

    // The statx attributes of `name` in the folder, of the folder itself for ""
    // (file_attributes).
    unsigned long long attributes(py::handle name) const {
        py::bytes encoded = os_.attr("fsencode")(name);
        return file_attributes(static_cast<int>(pyutil::index_value(fd_)), PyBytes_AS_STRING(encoded.ptr()));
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
    py::object open_as(py::handle path, bool path_only) {
        static_assert(!outcomes(Step::open_folder).answers(Then::go_on) &&
                      !outcomes(Step::reach_folder).answers(Then::go_on) &&
                      !outcomes(Step::reach_folder).answers(Then::retry));
        py::object flags = os_.attr(path_only ? "O_PATH" : "O_RDONLY") | os_.attr("O_DIRECTORY");
        try {
            return os_.attr("open")(path, flags, "dir_fd"_a = fd_);
        } catch (py::error_already_set& e) {
            switch (after(path_only ? Step::reach_folder : Step::open_folder, e)) {
            case Then::retry:  // for its path alone, where the system can open a folder so
                if (pyutil::has_attr(os_, "O_PATH")) return open_as(path, true);
                return py::none();
            case Then::in_place: return py::none();
            case Then::go_on:
            case Then::fail: break;
            }
            throw;
        }
    }

    py::object os_;
    py::object fd_ = py::none();
    py::object where_ = py::none();
};

// What a save works on: the os module (looked up at the call, so a replacement is the
// one used), the target as the caller gave it and as open() names it in its errors
// (`shown`), and, once found, the folder the file lies in, open, and its name there.
struct Place {
    Place(py::object os_module, py::object given)
        : os(std::move(os_module)), target(std::move(given)), shown(os.attr("fspath")(target)), folder(os) {}

    py::object os, target, shown;
    Folder folder;
    py::object name = py::none();
};

// Finds the file the target names, following its links from the working directory as
// open() follows them, without a full path at any step; `place.name` is left as its name
// in `place.folder` (it may not exist yet). False when the target is to be written in
// place: a name open() takes otherwise, no access, more links than the system follows.
bool find_file(Place& place) {
    py::handle os = place.os;
    py::object split = os.attr("path").attr("split");
    auto parts = pyutil::unpack<2>(split(os.attr("fsdecode")(place.target)));
    place.name = parts[1];
    if (!plain_name(place.name) || !place.folder.open(truth(parts[0]) ? parts[0] : py::str("."))) return false;
    for (int links = 0;; ++links) {
        py::object text = py::none();
        if (!attempt<Step::read_link>(
                [&] { text = os.attr("readlink")(place.name, "dir_fd"_a = place.folder.fd()); }))
            return false;
        if (text.is_none()) return true;  // not a link, or the name of a new file
        if (links == 40) return false;  // the system's own limit: open() raises ELOOP
        parts = pyutil::unpack<2>(split(text));
        place.name = parts[1];
        if (!plain_name(place.name)) return false;
        if (truth(parts[0]) && !place.folder.open(parts[0])) return false;  // an absolute text opens as given
    }
}

// The earlier file's lstat, or None when there is none.
py::object stat_of(const Place& place) {
    py::object info = py::none();
    go_through<Step::look_up>([&] {
        info = place.os.attr("stat")(place.name, "dir_fd"_a = place.folder.fd(), "follow_symlinks"_a = false);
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

// A file no rename replaces: one mounted over the name (a container's single mounted
// file, say), which is not the folder's to replace, and an append-only one. open()
// writes into the first and refuses to truncate the second, as it does for a caller.
// Where the system cannot tell, the rename's answer says so later.
bool unreplaceable(const Place& place) { return place.folder.attributes(place.name) & (mount_root | append_only); }

// A folder whose entries can be neither removed nor renamed (append-only, immutable): a
// new file made there could never take the target's name, nor be removed again.
bool keeps_its_entries(const Place& place) { return place.folder.attributes(py::str("")) & append_only; }

// A file the process may not write is refused as open(target, "wb") refuses it, before
// anything is made: the rename would otherwise replace it although the folder, not the
// file, grants that. The errno is the system's own answer (a read-only file system gives
// EROFS, an immutable file EPERM), so the exception class follows it as open()'s does.
void refuse_unwritable(const Place& place) {
    py::handle os = place.os;
    try {
        if (truth(os.attr("access")(place.name, os.attr("W_OK"), "dir_fd"_a = place.folder.fd(),
                                    "effective_ids"_a = true)))
            return;
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_NotImplementedError)) return;  // a system without these checks: open() as ever
        throw;
    }
    long long code = EACCES;  // also where the system itself says yes (os.access replaced)
#ifdef AT_EACCESS
    py::bytes encoded = os.attr("fsencode")(place.name);
    int fd = static_cast<int>(pyutil::index_value(place.folder.fd()));
    if (faccessat(fd, PyBytes_AS_STRING(encoded.ptr()), W_OK, AT_EACCESS) != 0) code = errno;
#endif
    py::object error = py::handle(PyExc_OSError)(code, os.attr("strerror")(code), place.shown);
    pyutil::raise_with(py::type::of(error), error);
}

// What the new file takes from the earlier one before the workbook goes into it; for a
// new target, only the bits open() would give it.
struct Access {
    py::object mode = py::none(), gid = py::none();
    py::dict attributes;  // its extended attributes by name, its ACL among them
    // Whether there is an earlier file (its group read); else `mode` holds the bits open()
    // gives a new file in the folder, which the new one gets once the workbook is in it.
    bool known() const { return !gid.is_none(); }
};

const char* const acl_name = "system.posix_acl_access";
const char* const default_acl_name = "system.posix_acl_default";

// The process's umask, read without setting it (os.umask can only set it, and another
// thread could make a file in between); -1 where the system does not say.
int current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) {
            try {
                return std::stoi(line.substr(6), nullptr, 8);
            } catch (const std::exception&) {
                return -1;
            }
        }
    return -1;
}

// The permission bits a default ACL (its xattr: version 2, then 8-byte entries of tag,
// permission and id) leaves a file made with 0o666: its owner's, mask's (else owning
// group's) and others' entries; -1 for a value that is no such ACL.
int default_acl_bits(py::handle value) {
    constexpr int user_obj = 0x01, group_obj = 0x04, mask = 0x10, other = 0x20;
    if (!PyBytes_Check(value.ptr())) return -1;
    const auto* bytes = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(value.ptr()));
    size_t size = static_cast<size_t>(PyBytes_GET_SIZE(value.ptr()));
    if (size < 4 || (size - 4) % 8 != 0) return -1;
    auto u16 = [&](size_t at) { return bytes[at] | bytes[at + 1] << 8; };
    if (u16(0) != 2 || u16(2) != 0) return -1;
    int owner = -1, group = -1, masked = -1, others = -1;
    for (size_t at = 4; at < size; at += 8) {
        int perm = u16(at + 2) & 7;
        switch (u16(at)) {
        case user_obj: owner = perm; break;
        case group_obj: group = perm; break;
        case mask: masked = perm; break;
        case other: others = perm; break;
        default: break;
        }
    }
    if (masked >= 0) group = masked;
    if (owner < 0 || group < 0 || others < 0) return -1;
    return (owner << 6 | group << 3 | others) & 0666;
}

// The bits open() gives a new file in the folder: 0o666 less what the folder's default
// ACL withholds where it has one (the umask then plays no part), else less the umask.
// False where they cannot be known: then in place, where open() makes the file itself.
bool bits_open_gives(const Place& place, Access& access) {
    py::handle os = place.os;
    py::object acl = py::none();
    if (pyutil::has_attr(os, "getxattr") &&
        !attempt<Step::folder_default>(
            [&] { acl = os.attr("getxattr")(place.folder.path_of(py::str("")), default_acl_name); }))
        return false;
    int bits = acl.is_none() ? current_umask() : default_acl_bits(acl);
    if (bits < 0) return false;
    access.mode = py::int_(acl.is_none() ? 0666 & ~bits : bits);
    return true;
}

// The names of a file's extended attributes, of the earlier file by its path (not
// following a link, as the calls take no folder descriptor) or of the new one by its
// descriptor; none where the file system keeps none. False when the target is to be
// written in place.
bool attribute_names(py::handle os, py::handle file, bool by_path, py::object& names) {
    names = py::list();
    return attempt<Step::list_attributes>([&] {
        names = by_path ? os.attr("listxattr")(file, "follow_symlinks"_a = false) : os.attr("listxattr")(file);
    });
}

// The earlier file's group, mode and extended attributes, as shutil.copystat reads them.
// False when the target is to be written in place: an attribute the process sees but may
// not read would be lost with the earlier file.
bool access_of(const Place& place, py::handle info, Access& access) {
    py::handle os = place.os;
    access.mode = py::module_::import("stat").attr("S_IMODE")(info.attr("st_mode"));
    access.gid = info.attr("st_gid");
    if (!pyutil::has_attr(os, "listxattr")) return true;
    py::object path = place.folder.path_of(place.name), names;
    if (!attribute_names(os, path, true, names)) return false;
    for (py::handle attribute : names) {
        bool read = attempt<Step::read_attribute>([&] {
            access.attributes[attribute] = os.attr("getxattr")(path, attribute, "follow_symlinks"_a = false);
        });
        if (!read) return false;
    }
    return true;
}

// What the new file must be given, read before anything is made so that a failure here
// leaves nothing behind; where there is an earlier file, `access` holds it. False when the
// target is to be written in place from the start: a folder that keeps its entries, a
// file that only keeps what it is in place, one no rename replaces, access this process
// cannot read.
bool earlier_access(const Place& place, Access& access) {
    if (keeps_its_entries(place)) return false;
    py::object info = stat_of(place);
    if (info.is_none()) return bits_open_gives(place, access);
    if (keeps_itself_in_place(place.os, info)) return false;
    refuse_unwritable(place);
    return !unreplaceable(place) && access_of(place, info, access);
}

// Whether the new file `fd` holds the attribute `name` with `value` already; where it
// cannot be read, it is set all the same.
bool holds(py::handle os, py::handle fd, py::handle name, py::handle value) {
    bool same = false;
    go_through<Step::read_back>([&] { same = pyutil::equals(os.attr("getxattr")(fd, name), value); });
    return same;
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
        !attempt<Step::give_access>([&] { os.attr("fchown")(fd, -1, old.gid); }))
        return false;
    if (pyutil::has_attr(os, "listxattr")) {
        py::object held;
        if (!attribute_names(os, fd, false, held)) return false;
        py::str acl(acl_name);
        for (auto attribute : old.attributes) {
            py::handle name = attribute.first, value = attribute.second;
            if (pyutil::contains(held, name) && holds(os, fd, name, value)) continue;
            auto set = [&] { os.attr("setxattr")(fd, name, value); };
            if (!(pyutil::equals(name, acl) ? attempt<Step::give_access>(set) : attempt<Step::set_attribute>(set)))
                return false;
        }
        if (!pyutil::contains(old.attributes, acl) && pyutil::contains(held, acl) &&
            !attempt<Step::give_access>([&] { os.attr("removexattr")(fd, acl); }))
            return false;
    }
    os.attr("fchmod")(fd, old.mode);
    return true;
}

// Makes the rename in the folder durable (the row of sync_folder says which errors pass).
void sync_folder(const Place& place) {
    go_through<Step::sync_folder>([&] { place.os.attr("fsync")(place.folder.fd()); });
}

// The library's `save` of the workbook into `file`, once. On a failure the library's
// half-written archive on the file is released (release_failed_io) and its error goes on
// as it is.
void library_save(py::handle workbook, py::handle file) {
    try {
        workbook.attr("save")(file);
    } catch (py::error_already_set& e) {
        release_failed_io(e);
        throw;
    }
}

// The new file beside the target, from its making until it has the target's name: the
// one owner of its file object and its name. However the save ends, the file is closed
// and its name removed, unless it took the target's name, or it holds the only whole copy
// of the new workbook (the in-place write of its bytes failed): then it stays, and the
// error says where. A name it cannot remove is reported: by a warning after a save that
// succeeds, by a note on the error of one that fails.
class NewFile {
public:
    explicit NewFile(const Place& place) : place_(place) {}
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    // whatever no other way of ending covered (an error that is no Python error)
    ~NewFile() {
        try {
            release([](py::error_already_set&) {});
        } catch (...) {
        }
    }

    // Makes it its owner's alone (0o600, whatever the umask or a folder's default ACL would
    // give), as a file object of the module's `open` that owns its descriptor from the
    // moment the opener hands it over: only that object ever closes it. Read and write, so
    // that its bytes can be read back through the file the library wrote, whatever mode it
    // has been given since. False when the folder takes no new file.
    bool make() {
        static_assert(!outcomes(Step::make_file).answers(Then::go_on));
        py::handle os = place_.os;
        // os.open looked up now, so a replacement is the one used
        py::object opener = py::module_::import("functools")
                                .attr("partial")(os.attr("open"), "mode"_a = 0600, "dir_fd"_a = place_.folder.fd());
        for (int tries = 0; tries < 100; ++tries) {
            // A short name of its own, whatever the target's, so that every name the file
            // system takes for the target can be saved through a temporary file.
            py::object candidate = py::str(".corvane-save-{}.tmp").format(os.attr("urandom")(6).attr("hex")());
            try {
                file_ = global("open")(candidate, "xb+", "opener"_a = opener);
            } catch (py::error_already_set& e) {
                Then then = after(Step::make_file, e);
                if (then == Then::retry) continue;  // someone else's file: left alone
                // what the opener made before the failure, if anything
                try {
                    os.attr("remove")(candidate, "dir_fd"_a = place_.folder.fd());
                } catch (py::error_already_set&) {
                }
                if (then == Then::in_place) return false;
                throw;
            }
            name_ = candidate;
            state_ = State::held;
            return true;
        }
        return false;  // a hundred names taken: no new file to be had here
    }

    py::object fileno() const { return file_.attr("fileno")(); }

    // The workbook written into it by the library, then flushed, given the bits `mode`
    // where it is not None (a new target's, which let in no one before the workbook is
    // whole) and synced to disk: on disk, bits and all, before it takes the target's name.
    void write(py::handle workbook, py::handle mode) {
        library_save(workbook, file_);
        naming(place_.shown, [&] {
            file_.attr("flush")();
            if (!mode.is_none()) place_.os.attr("fchmod")(fileno(), mode);
            place_.os.attr("fsync")(fileno());
        });
    }

    // Renames it over the target. False when the rename is refused (the row of `rename`):
    // then its bytes go in place (put_in_place). The file goes through the descriptor
    // made, never through the name again, which someone else could have replaced meanwhile.
    bool take_name() {
        py::handle os = place_.os;
        py::handle fd = place_.folder.fd();
        bool taken = naming(place_.shown, [&] {
            return attempt<Step::rename>(
                [&] { os.attr("replace")(name_, place_.name, "src_dir_fd"_a = fd, "dst_dir_fd"_a = fd); });
        });
        if (taken) {
            state_ = State::renamed;
            close_quietly(file_);  // synced: closing it loses nothing
        }
        return taken;
    }

    // Its bytes written into the target, opened by the module's `open` as a caller would
    // open it, and synced before the name is removed. Should that fail, the file holds the
    // only whole copy of the new workbook, as the library is not asked again: it stays,
    // and a note on the error says where.
    void put_in_place() {
        try {
            naming(place_.shown, [&] {
                py::object out = global("open")(place_.target, "wb");
                try {
                    file_.attr("seek")(0);
                    py::module_::import("shutil").attr("copyfileobj")(file_, out);
                    out.attr("flush")();
                    go_through<Step::sync_copy>([&] { place_.os.attr("fsync")(out.attr("fileno")()); });
                } catch (py::error_already_set&) {
                    close_quietly(out);
                    throw;
                }
                out.attr("close")();
            });
        } catch (py::error_already_set& e) {
            state_ = State::kept;
            close_quietly(file_);
            note(e, pyutil::percent("the new workbook is kept in %r", place_.folder.shown_path(name_)));
            throw;
        }
    }

    // Closes it and removes its name, once the save no longer needs it; a name that cannot
    // be removed is left with a warning that names it.
    void remove() {
        release([&](py::error_already_set& e) {
            if (!e.matches(PyExc_OSError)) throw;
            py::str message = pyutil::percent("could not remove %r, the temporary file of the save to %r: %s",
                                              pyutil::tuple_of(place_.folder.shown_path(name_), place_.shown,
                                                               e.value().attr("strerror")));
            if (PyErr_WarnEx(PyExc_RuntimeWarning, PyUnicode_AsUTF8(message.ptr()), 1) < 0)
                throw py::error_already_set();
        });
    }

    // Closes it and removes its name as the save fails with `failure`; a name that cannot
    // be removed is named in a note on that error, which goes on all the same.
    void discard(py::error_already_set& failure) noexcept {
        try {
            release([&](py::error_already_set& e) {
                py::object why =
                    e.matches(PyExc_OSError) ? py::object(e.value().attr("strerror")) : pyutil::str(e.value());
                note(failure, pyutil::percent("could not remove %r, the temporary file of the save: %s",
                                              pyutil::tuple_of(place_.folder.shown_path(name_), why)));
            });
        } catch (...) {
        }
    }

private:
    enum class State { none, held, renamed, removed, kept };

    // Closes the file and removes its name, while it holds both; `failed` is given the
    // error of a removal that fails.
    template <typename Failed>
    void release(Failed&& failed) {
        if (state_ != State::held) return;
        state_ = State::removed;
        close_quietly(file_);
        try {
            remove_name();
        } catch (py::error_already_set& e) {
            failed(e);
        }
    }

    void remove_name() { place_.os.attr("remove")(name_, "dir_fd"_a = place_.folder.fd()); }

    static void note(py::error_already_set& e, py::handle text) {
        try {
            pyutil::add_note(e.value(), text);
        } catch (py::error_already_set&) {  // the error itself goes on, without the note
        }
    }

    const Place& place_;
    py::object file_ = py::none(), name_ = py::none();
    State state_ = State::none;
};

// Writes the workbook to a new file beside the target, then renames that over it, or,
// where the rename is refused, puts its bytes in place; false, having left nothing behind
// and the library not asked, when the target is to be written in place from the start.
// The new file is made its owner's alone (0o600, whatever the umask or a folder's default
// ACL would give). Where an earlier file exists, it gets that file's group, ACL, attributes
// and mode before any byte of the workbook goes into it, so no one who may not open the
// earlier file can open the new one at any moment; for a new target, the bits open() would
// give it once the workbook is whole, so it ends as open() makes it.
bool save_beside(const Place& place, py::handle workbook) {
    Access access;
    if (!naming(place.shown, [&] { return earlier_access(place, access); })) return false;
    NewFile file(place);
    if (!naming(place.shown, [&] { return file.make(); })) return false;
    try {
        if (!naming(place.shown, [&] { return give_access(place.os, file.fileno(), access); })) {
            file.remove();
            return false;
        }
        file.write(workbook, access.known() ? py::none() : access.mode);  // the library's errors go on as they are
        if (file.take_name()) {
            sync_folder(place);
            return true;
        }
    } catch (py::error_already_set& e) {
        file.discard(e);
        throw;
    }
    file.put_in_place();
    file.remove();
    return true;
}

// The workbook written into the target itself, opened by the module's `open` as a caller
// would open it: open() decides what the name means and whether the process may write it.
void save_in_place(py::handle workbook, py::handle target) {
    py::object file = global("open")(target, "wb");
    try {
        library_save(workbook, file);
    } catch (py::error_already_set&) {
        close_quietly(file);
        throw;
    }
    file.attr("close")();
}

void save_to(py::handle os, py::handle workbook, py::handle target) {
    {
        Place place(py::reinterpret_borrow<py::object>(os), py::reinterpret_borrow<py::object>(target));
        bool found = naming(place.shown, [&] { return find_file(place); });
        if (found && save_beside(place, workbook)) return;
    }  // the folder closed before the target is opened
    save_in_place(workbook, target);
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
